#pragma once

#include <string>
#include <string_view>

// Text-to-number and number-to-text rules of the catalogue files and read-outs.
// Independent of the locale: a German locale must not turn 0.5 into 0,5.

// Reads the leading number of a text: leading blanks and tabs skipped; optional sign, digits
// with at most one '.', optional exponent (E or D, optional sign, digits); blanks and tabs
// between its characters skipped; "&H" / "&O" introduce a hexadecimal / octal integer.
// No number gives 0. A value beyond the range of a double gives plus or minus infinity.
double Val(std::string_view text);

// Display form (read-outs, detail texts): at most 15 significant digits, no trailing zeros,
// fixed notation for 0 and 0.0001 <= |x| < 1e15, else "1.5E+20" / "1E-05"; 0.5 is "0.5".
std::string displayForm(double value);

// Str form (numbers written into generated files): the general form with a leading blank when
// not negative and no 0 before the point: 0.5 is " .5", -0.5 is "-.5", 10 is " 10".
std::string strForm(double value);

// A count with thousands separators, for messages about large files: 1,204.
std::string countText(unsigned long long count);

#pragma once

#include <QString>
#include <string_view>

// Files are bytes; names are decoded only where a person reads them. Valid UTF-8 is read as
// UTF-8, otherwise as Shift_JIS when it decodes without error, otherwise as Latin-1 (which
// never fails, so every byte shows as something).
QString decodeForDisplay(std::string_view bytes);

// The decoded text for a text box: CR LF and lone CR become line breaks.
QString decodeMultiLine(std::string_view bytes);

// The star lists as people download them: one Gaia-style query and one HYG table, written by
// astropy (tests/data/make_star_list_forms.py) as CSV, VOTable TABLEDATA, BINARY and BINARY2,
// FITS, ECSV and gzip of some, each converted by the built converter to exactly the lines of its
// CSV; the columns found by UCD; and the damaged files, each refused with a message naming the
// file and the place, the earlier catalogue left as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/converter_run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace converter_run;

// Gives a std::string rather than a path because the argument lists and the quoted shell commands
// below are built from strings.
std::string form(const std::string& name) { return testDataPath("forms/" + name).string(); }

// The converter's output of a list, or "" with the messages added to `errors` on failure.
std::string converted(const std::string& list, std::string* errors = nullptr) {
    // Every call writes the same out.txt, so a result has to be taken as the returned string; the
    // next call replaces the file.
    const RunResult run = runConverter({"-o", "out.txt", list});
    if (errors) *errors = run.errors;
    // A failed run gives text such as "exit 2: ..." in place of a catalogue. A comparison with a
    // good catalogue then fails with the reason in view, and a test of a refusal can search the
    // returned text for its message.
    if (run.exitCode != 0) return "exit " + std::to_string(run.exitCode) + ": " + run.errors;
    return readFileBytes("out.txt");
}

// Changes the first occurrence alone. A text that lacks `from` records a test failure and comes
// back as it was, so a fixture that has changed shows up here and not just as a puzzling message
// later on.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(StarListForms, EachFormGivesTheLinesOfItsCsv) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    // The two CSV conversions are the references for the whole table of cases, so the checks that
    // follow make sure they hold real rows before anything is compared with them.
    const std::string gaia = converted(form("gaia.csv"));
    const std::string hyg = converted(form("hyg.csv"));
    // The fixtures hold unknown parallaxes and colours and 32-bit magnitudes and colours.
    ASSERT_EQ(std::count(gaia.begin(), gaia.end(), '\n'), 12) << gaia;
    // The tabs on both sides pin the whole field. A 32-bit 8.9512 widened to a double and printed
    // in full would read 8.951199531555176, so the binary forms can equal this reference only if
    // they come out in the short digits.
    ASSERT_NE(gaia.find("\t8.9512\t"), std::string::npos) << gaia;
    // Eight lines from nine rows: the summary checked below says 9 rows read for the HYG table, so
    // one of its rows is read but not written.
    ASSERT_EQ(std::count(hyg.begin(), hyg.end(), '\n'), 8) << hyg;
    // The csv pointer does two jobs: it gives the lines to expect, and its address tells below
    // which of the two tables the case belongs to.
    const struct {
        const char* file;
        const std::string* csv;
        const char* summary;
    } cases[] = {
        {"gaia_tabledata.vot", &gaia, "Gaia table, VOTable TABLEDATA "},
        {"gaia_binary.vot", &gaia, "Gaia table, VOTable BINARY "},
        {"gaia_binary2.vot", &gaia, "Gaia table, VOTable BINARY2 "},
        {"gaia_binary2.vot.gz", &gaia, "gzip'd Gaia table, VOTable BINARY2 "},
        {"gaia.fits", &gaia, "Gaia table, FITS binary table "},
        {"gaia.fits.gz", &gaia, "gzip'd Gaia table, FITS binary table "},
        {"gaia.ecsv", &gaia, "Gaia table, ECSV "},
        {"gaia.ecsv.gz", &gaia, "gzip'd Gaia table, ECSV "},
        {"hyg.ecsv", &hyg, "HYG table, ECSV "},
        {"gaia.csv.gz", &gaia, "gzip'd Gaia CSV "},
        // After an ASCII table, with a variable-length column and its heap.
        {"gaia_third_hdu.fits", &gaia, "Gaia table, FITS binary table "},
    };
    // The trailing space in each summary keeps "BINARY " from matching a message that says
    // "BINARY2 ".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string errors;
        EXPECT_EQ(converted(form(c.file), &errors), *c.csv);
        EXPECT_NE(errors.find(c.summary), std::string::npos) << errors;
        // The row count is that of the source table and not of the lines written: 12 for the Gaia
        // query, 9 for the HYG table.
        EXPECT_NE(errors.find(c.csv == &gaia ? ": 12 rows read" : ": 9 rows read"),
                  std::string::npos)
            << errors;
    }
}

TEST(StarListForms, StandardInputAndTheFromOptionTakeEveryForm) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string gaia = converted(form("gaia.csv"));
    for (const char* file : {"gaia_binary2.vot.gz", "gaia.fits", "gaia.ecsv.gz"}) {
        SCOPED_TRACE(file);
        // The shell opens the file and the converter sees only "-", so no file name or ending can
        // help it: the form, and the gzip layer around two of these, must be told from the bytes.
        const std::string command =
            quoted(STARVIEW_CONVERTER) + " - < " + quoted(form(file)) + " > out.txt 2> errors.txt";
        EXPECT_EQ(std::system(command.c_str()), 0) << readFileBytes("errors.txt");
        EXPECT_EQ(readFileBytes("out.txt"), gaia);
    }
    // --from names the form of a file whose first bytes do not show it.
    const std::string vot = readFileBytes(form("gaia_tabledata.vot"));
    // An XML comment may stand before the root element, so the padded file is still a well-formed
    // VOTable; the 5000 spaces merely push the <VOTABLE tag far from the start.
    const std::size_t start = vot.find("<VOTABLE");
    writeFileBytes("padded.vot", vot.substr(0, start) + "<!-- " + std::string(5000, ' ') +
                                     " -->\n" + vot.substr(start));
    EXPECT_NE(converted("padded.vot").find("not a star list"), std::string::npos);
    // The same bytes that were just refused are converted once the form is named, which shows that
    // the refusal came from the detection and not from the parsing.
    const RunResult run = runConverter({"--from", "votable", "-o", "out.txt", "padded.vot"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(readFileBytes("out.txt"), gaia);
}

TEST(StarListForms, ColumnsAreFoundByUcdWhereTheNameIsAnother) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string gaia = converted(form("gaia.csv"));
    // RA_ICRS, DE_ICRS, Plx and Gmag, known by their UCDs only.
    EXPECT_EQ(converted(form("gaia_by_ucd.vot")), gaia);

    // A column with the name wins over another with the UCD; UCDs are matched ignoring case.
    const std::string table =
        "<?xml version=\"1.0\"?>\n<VOTABLE version=\"1.3\"><RESOURCE><TABLE>\n"
        "<FIELD name=\"ra\" datatype=\"double\"/>\n"
        "<FIELD name=\"RAJ2000\" datatype=\"double\" ucd=\"POS.EQ.RA;META.MAIN\"/>\n"
        "<FIELD name=\"DEJ2000\" datatype=\"double\" ucd=\"pos.eq.dec;meta.main\"/>\n"
        "<FIELD name=\"plx\" datatype=\"double\" ucd=\"pos.parallax.trig\"/>\n"
        "<FIELD name=\"G\" datatype=\"float\" ucd=\"Phot.Mag;Em.Opt.G\"/>\n"
        "<DATA><TABLEDATA>\n"
        "<TR><TD>15</TD><TD>30</TD><TD>-10</TD><TD>100</TD><TD>5.25</TD></TR>\n"
        "</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n";
    // The two right ascensions differ on purpose: 15 degrees under the name "ra" is 1 h, 30
    // degrees under the UCD would be 2 h. The CSV holds 15, so a converter that preferred the UCD
    // would give another line.
    writeFileBytes("named.vot", table);
    writeFileBytes("named.csv", "ra,dec,parallax,phot_g_mean_mag\n15,-10,100,5.25\n");
    EXPECT_EQ(converted("named.vot"), converted("named.csv"));
}

// VOTable BINARY2 of the columns designation (char, variable), ra, dec, parallax (double) and
// phot_g_mean_mag (float), written here byte by byte.
struct Binary2Row {
    // Written as a 4-byte count followed by the characters, so its length moves every later byte
    // of the stream.
    std::string designation;
    double ra, dec, parallax;
    float magnitude;
    // Five columns fit in one flag byte, counted from the highest bit: 0x80 designation, 0x40 ra,
    // 0x20 dec, 0x10 parallax, 0x08 magnitude.
    std::uint8_t nullFlags;  // the first bit the designation's, then ra, dec, ...
};

// Shifting the value, instead of copying its memory, gives the same bytes on a machine of either
// byte order. The highest byte goes first: 6 in 4 bytes is 00 00 00 06. At most 8 bytes make sense
// for the 64-bit value.
void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out += char((value >> (8 * k)) & 0xff);
}

std::string base64(const std::string& bytes) {
    static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The step through std::uint8_t matters where char is signed: a byte of 0x80 or more would
        // otherwise be sign-extended and set bits outside its own place in the group.
        std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= std::uint8_t(bytes[i + 2]);
        out += letters[(group >> 18) & 63];
        out += letters[(group >> 12) & 63];
        // A group short of three bytes is filled with "=". The single byte 0x80 makes the group
        // 0x800000, whose first two letters are number 32, "g", and number 0, "A", giving "gA==".
        out += i + 1 < bytes.size() ? letters[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? letters[group & 63] : '=';
        // Breaks the line after 19 groups (i = 54 starts the nineteenth), which is 57 bytes or 76
        // letters. The reader therefore has to pass over line ends inside the stream.
        if (i % 57 == 54) out += '\n';
    }
    return out;
}

std::string binary2VOTable(const std::vector<Binary2Row>& rows) {
    std::string data;
    for (const Binary2Row& row : rows) {
        // The order within a row is fixed: the flag byte, then the columns in the order of the
        // FIELD elements below. A flagged column still takes its full place, so a null value does
        // not shift the ones after it.
        data += char(row.nullFlags);
        appendBigEndian(data, row.designation.size(), 4);
        data += row.designation;
        for (double value : {row.ra, row.dec, row.parallax}) {
            // memcpy takes the bit pattern of the double without breaking the aliasing rules; the
            // number is then put in order as an integer.
            std::uint64_t bits;
            std::memcpy(&bits, &value, 8);
            appendBigEndian(data, bits, 8);
        }
        std::uint32_t bits;
        std::memcpy(&bits, &row.magnitude, 4);
        appendBigEndian(data, bits, 4);
    }
    return "<?xml version=\"1.0\"?>\n<VOTABLE version=\"1.4\"><RESOURCE><TABLE>\n"
           "<FIELD name=\"designation\" datatype=\"char\" arraysize=\"*\"/>\n"
           "<FIELD name=\"ra\" datatype=\"double\"/><FIELD name=\"dec\" datatype=\"double\"/>\n"
           "<FIELD name=\"parallax\" datatype=\"double\"/>\n"
           "<FIELD name=\"phot_g_mean_mag\" datatype=\"float\"/>\n"
           "<DATA><BINARY2><STREAM encoding=\"base64\">\n" +
           base64(data) + "\n</STREAM></BINARY2></DATA></TABLE></RESOURCE></VOTABLE>\n";
}

TEST(StarListForms, NullFlagsFloatsAndByteOrderOfBinary2) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    // The parallax's flag (bit 4 from the left) set over a value that would give a distance;
    // a float magnitude whose double is 8.951199531555176.
    writeFileBytes("flags.vot", binary2VOTable({{"Star A", 101.25, -16.5, 379.21, 8.9512f, 0},
                                                {"Star B", 217.5, -62.5, 768.0, 11.0423f, 0x10},
                                                {"Star C", 0.5, 1.5, 2.5, 12.0f, 0x80}}));
    // The twin of the binary rows: Star B's parallax is empty because flag 0x10 hides the 768.0,
    // and the third name is empty because 0x80 hides "Star C".
    writeFileBytes("flags.csv",
                   "designation,ra,dec,parallax,phot_g_mean_mag\n"
                   "Star A,101.25,-16.5,379.21,8.9512\nStar B,217.5,-62.5,,11.0423\n"
                   ",0.5,1.5,2.5,12\n");
    const std::string lines = converted("flags.vot");
    EXPECT_EQ(lines, converted("flags.csv"));
    // 217.5 degrees is 14.5 hours, hence 14 and 30; -62.5 gives -62 and -30, the sign on both
    // parts. The empty fields after the magnitude show that no distance was made from the hidden
    // parallax.
    EXPECT_NE(lines.find("Star B\t14\t30\t-62\t-30\t11.0423\t\t\t\t"), std::string::npos) << lines;
}

TEST(StarListForms, AnOverlongCellSkipsItsRowOnly) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string huge(10'000'000, 'x');
    const std::string vot = readFileBytes(form("gaia_tabledata.vot"));
    const std::string ecsv = readFileBytes(form("gaia.ecsv"));
    writeFileBytes("huge_tabledata.vot",
                   replaced(vot, "<TD>Gaia DR3 5853498713190525696</TD>", "<TD>" + huge + "</TD>"));
    // The byte named in the message is the end of row 2. Row 1 takes 1 + 4 + 6 + 24 + 4 = 39
    // bytes, row 2 takes 1 + 4 + 10,000,000 + 24 + 4 = 10,000,033, together 10,000,072.
    writeFileBytes("huge_binary2.vot",
                   binary2VOTable({{"Star A", 101.25, -16.5, 379.21, 8.9512f, 0},
                                   {huge, 217.5, -62.5, 768.0, 11.0423f, 0},
                                   {"Star C", 0.5, 1.5, 2.5, 12.0f, 0}}));
    writeFileBytes("huge.ecsv", replaced(ecsv, "\"Gaia DR3 5853498713190525696\"", huge));
    const struct {
        const char* file;
        const char* message;
        const char* summary;
    } cases[] = {
        {"huge_tabledata.vot",
         "huge_tabledata.vot: row 2 (line 36): a cell of over 1 MB; row "
         "skipped",
         "11 stars written"},
        {"huge_binary2.vot",
         "huge_binary2.vot: row 2 (byte 10000072 of the BINARY2 stream): the cell of "
         "\"designation\" holds 10000000 bytes (at most 1 MB is read); row skipped",
         "2 stars written"},
        {"huge.ecsv",
         "huge.ecsv: row 2 (line 15): a line of over 1 MB (at most 1 MB is read); row "
         "skipped",
         "11 stars written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult run = runConverter({"-o", "out.txt", c.file});
        // A skipped row is no failure: the run ends with 0 and writes the others, 11 of 12 or 2 of
        // 3.
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(c.summary), std::string::npos) << run.errors;
        // No piece of the long cell may reach the catalogue, not even a shortened name.
        EXPECT_EQ(readFileBytes("out.txt").find("xxxx"), std::string::npos);
    }
}

TEST(StarListForms, SeveralTablesTakeTheFirstWithTheColumns) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    std::string errors;
    // Both conversions use out.txt, but each returns its own copy, so the order in which the two
    // arguments are evaluated does not matter.
    EXPECT_EQ(converted(form("gaia_second_table.vot"), &errors), converted(form("gaia.csv")));
    EXPECT_NE(errors.find("gaia_second_table.vot (its table 2, the first with the columns "
                          "needed): 12 rows read"),
              std::string::npos)
        << errors;
}

TEST(StarListForms, DamagedFilesAreRefusedWithTheirPlace) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string vot2 = readFileBytes(form("gaia_binary2.vot"));
    // The changes made to these bytes below keep the length of the text they replace, so the
    // header cards stay 80 characters long and the data still start at byte 5760. With NAXIS2
    // raised to 100, the 2880 bytes up to 8640 hold 37 whole rows of 76 bytes and part of row 38.
    const std::string fits = readFileBytes(form("gaia.fits"));
    const std::string ecsv = readFileBytes(form("gaia.ecsv"));
    const std::string gz = readFileBytes(form("gaia_binary2.vot.gz"));
    // The compressed data stay intact and just the stored check sum changes (an XOR with 0x55
    // alters a byte whatever it held), so the rows can be unpacked before the damage shows. Even
    // then nothing may be written.
    std::string damagedGz = gz;
    // The check sum of the unpacked data, in the last 8 bytes, is found wrong only at the end.
    damagedGz[gz.size() - 8] = char(damagedGz[gz.size() - 8] ^ 0x55);
    const struct {
        const char* file;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"cut.vot.gz", gz.substr(0, 600),
         "cut.vot.gz: the gzip data ends early (the file is cut short) after 600 bytes"},
        {"damaged.vot.gz", damagedGz,
         "damaged.vot.gz: the gzip data is damaged at byte 1019 of the file (incorrect data "
         "check)"},
        {"cut_row.vot", readFileBytes(form("gaia_tabledata.vot")).substr(0, 2500),
         "cut_row.vot: line 74, column 8: the file ends inside the VOTable, in row 6 (5 rows "
         "read before); nothing was written"},
        {"cut_base64.vot", vot2.substr(0, 1800),
         "cut_base64.vot: byte 1800: the file ends inside the BINARY2 stream, in row 5 (4 rows "
         "read before); nothing was written"},
        {"arraysize.vot",
         replaced(vot2, "datatype=\"double\" name=\"ra\"",
                  "arraysize=\"2\" datatype=\"double\" name=\"ra\""),
         "arraysize.vot: byte 1260 of the BINARY2 stream: it ends inside row 12 (a wrong "
         "arraysize, or the file cut short)"},
        {"arraysize_text.vot",
         replaced(vot2, "datatype=\"double\" name=\"ra\"",
                  "arraysize=\"two\" datatype=\"double\" name=\"ra\""),
         "arraysize_text.vot: line 10, column 100: FIELD \"ra\": arraysize \"two\" is no size"},
        {"base64.vot", replaced(vot2, "AAU1ZIIYAA8M", "AAU1ZII!AA8M"),
         "base64.vot: byte 1130: a character that is not base64 (\"!\") in the BINARY2 stream"},
        {"naxis2.fits",
         replaced(fits, "NAXIS2  =                   12", "NAXIS2  =                  100"),
         "naxis2.fits: byte 8640: the data ends inside row 38 of the 100 that NAXIS2 gives (37 "
         "rows read before); nothing was written"},
        {"tform.fits", replaced(fits, "TFORM4  = 'D       '", "TFORM4  = 'E       '"),
         "tform.fits: byte 5760: the columns' TFORMs add up to 72 bytes a row where NAXIS1 "
         "says 76"},
        {"tform_text.fits", replaced(fits, "TFORM4  = 'D       '", "TFORM4  = 'Z       '"),
         "tform_text.fits: byte 5760: TFORM4 = \"Z\" is no column format"},
        {"cut.fits", fits.substr(0, 4000), "cut.fits: byte 4000: the file ends inside a header"},
        {"huge_string.fits",
         replaced(replaced(fits, "TFORM2  = '28A     ' ", "TFORM2  = '10000028A'"),
                  "NAXIS1  =                   76", "NAXIS1  =             10000076"),
         "huge_string.fits: byte 5760: TFORM2 = \"10000028A\": a column of 10000028 elements a "
         "row (at most 1 MB is read); nothing was written"},
        {"lacks.ecsv",
         replaced(ecsv, "\nsolution_id designation source_id ra dec parallax",
                  "\nsolution_id designation source_id ra dec"),
         "lacks.ecsv: line 13: the header names the columns \"parallax, phot_g_mean_mag, bp_rp\" "
         "that the data's first line"},
        {"other.ecsv", "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: a, datatype: int64}\na\n1\n",
         "other.ecsv: none of its 1 table has the columns of a star list (the first has \"a\")"},
        {"not.vot", "<?xml version=\"1.0\"?>\n<VOTABLE><RESOURCE></VOTABLE>",
         "not.vot: line 2, column 29: not well-formed XML (Opening and ending tag mismatch.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFileBytes(c.file, c.bytes);
        // Put back for every case, so that a catalogue lost in one case cannot affect the check of
        // the next.
        writeFileBytes("StarData.txt", "1\tEarlier\r\n");
        const RunResult run = runConverter({"-o", "StarData.txt", c.file});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.errors.find(std::string("starview_convert: ") + c.message), std::string::npos)
            << run.errors;
        EXPECT_EQ(readFileBytes("StarData.txt"), "1\tEarlier\r\n");
    }
    // A directory_iterator lists hidden names too, so a temporary file left behind by one of the
    // refused runs would raise the count.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(".")) files += entry.is_regular_file();
    EXPECT_EQ(files, int(std::size(cases)) + 2);  // the lists, StarData.txt, the messages
}

}  // namespace

#include "core/file_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "file_size_limit.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> readAllLines(const std::string& bytes) {
    writeFileBytes("in.txt", bytes);
    FileService files;
    TextInput input;
    EXPECT_FALSE(files.openRead("in.txt", input).has_value());
    std::vector<std::string> lines;
    while (!input.atEnd()) lines.emplace_back(input.readLine());
    return lines;
}

// The same file read a batch of lines at a time, and again after a rewind.
std::vector<std::string> streamAllLines(const std::string& bytes) {
    writeFileBytes("in.txt", bytes);
    FileService files;
    LineStream input;
    EXPECT_FALSE(files.openStream("in.txt", input).has_value());
    std::vector<std::string> lines[2];
    std::vector<std::string_view> batch;
    for (auto& read : lines) {
        while (!input.atEnd()) {
            EXPECT_FALSE(input.nextLines(batch).has_value());
            EXPECT_TRUE(!batch.empty() || input.atEnd());
            read.insert(read.end(), batch.begin(), batch.end());
        }
        EXPECT_FALSE(input.rewind().has_value());
    }
    EXPECT_EQ(lines[0], lines[1]);
    return lines[0];
}

TEST(FileService, SplitsLinesAtLfCrLfAndLoneCr) {
    using V = std::vector<std::string>;
    struct Row {
        std::string bytes;
        V lines;
    };
    const Row rows[] = {
        {"", V{}},
        {"a", V{"a"}},
        {"a\r\n", V{"a"}},
        {"a\nb\rc\r\nd", V{"a", "b", "c", "d"}},
        {"\r\n\r\n", V{"", ""}},
        {"a\r\r\nb", V{"a", "", "b"}},
        {"a\n\rb", V{"a", "", "b"}},
        {std::string("x\0y\r\n", 5), V{std::string("x\0y", 3)}},
    };
    TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        EXPECT_EQ(row.lines, readAllLines(row.bytes));
        EXPECT_EQ(row.lines, streamAllLines(row.bytes));
    }
}

// Read in blocks, a line end cut by the end of a block (CR LF split between two blocks, a CR
// as the last byte read) and lines longer than a block come out as from the whole file.
TEST(FileService, StreamedLinesMatchTheWholeFileAcrossBlockEnds) {
    TempFolder folder;
    constexpr std::size_t kBlock = 4 << 20;
    for (const std::size_t at : {kBlock - 2, kBlock - 1, kBlock, kBlock + 1}) {
        for (const char* end : {"\r\n", "\r", "\n", "\r\r\n"}) {
            SCOPED_TRACE(std::to_string(at) + " " + testing::PrintToString(std::string(end)));
            std::string bytes(at, 'a');
            for (std::size_t k = 999; k < at; k += 1000) bytes[k] = '\n';
            bytes += end;
            bytes += "after";
            EXPECT_EQ(readAllLines(bytes), streamAllLines(bytes));
        }
    }
    std::string longLines = std::string(9 << 20, 'x') + "\r\n\r\n" + std::string(kBlock, 'y');
    EXPECT_EQ(readAllLines(longLines), streamAllLines(longLines));
}

// The lines without a '$' that the stream hands out, counted one by one.
long long countOneByOne(const std::string& name) {
    FileService files;
    LineStream input;
    EXPECT_FALSE(files.openStream(name, input).has_value());
    long long count = 0;
    std::vector<std::string_view> batch;
    while (!input.atEnd()) {
        EXPECT_FALSE(input.nextLines(batch).has_value());
        for (const std::string_view line : batch) count += line.find('$') == line.npos;
    }
    return count;
}

// Files of letters, CRs, LFs and '$' (runs of each, so that line ends and '$' fall at every
// place of a group of sixteen bytes and of a block, CR LF split between blocks, lines with
// several '$' across blocks, files ending with and without a line end, an empty file) give the
// count of handing out their lines, in blocks of 1 to 64 bytes and the default, on one thread
// and on several.
TEST(FileService, LinesCountedInBlocksAreTheLinesHandedOut) {
    TempFolder folder;
    std::mt19937 random(9);
    const char alphabet[] = {'a', '\r', '\n', '$'};
    for (int n = 0; n < 400; ++n) {
        std::string bytes;
        const std::size_t size = n == 0 ? 0 : random() % (n < 200 ? 100 : 5000);
        while (bytes.size() < size) {
            bytes.append(1 + random() % (random() % 3 == 0 ? 40 : 3), alphabet[random() % 4]);
        }
        writeFileBytes("count.txt", bytes);
        const long long expected = countOneByOne("count.txt");
        FileService files;
        LineStream input;
        ASSERT_FALSE(files.openStream("count.txt", input).has_value());
        for (const int threads : {1, 3}) {
            ThreadPool pool(threads);
            for (const std::size_t block :
                 {std::size_t(1), std::size_t(2), std::size_t(15), std::size_t(16), std::size_t(17),
                  std::size_t(64), LineStream::kCountBlock}) {
                long long counted = -1;
                ASSERT_FALSE(input.countLinesWithout('$', counted, pool, block).has_value());
                ASSERT_EQ(expected, counted)
                    << "file " << n << ", blocks of " << block << ", " << threads << " threads";
            }
        }
    }
}

TEST(FileService, WrittenLinesEndWithCrLfAndReadBackUnchanged) {
    TempFolder folder;
    FileService files;
    TextOutput out;
    ASSERT_FALSE(files.createWrite("out.tmp", out).has_value());
    const std::vector<std::string> lines = {"plain", "", "\xe3\x81\x82 \x82\xa0 \xff", "a,b"};
    for (const auto& line : lines) out.writeLine(line);
    out.writeLine("c\td\t\t");
    ASSERT_FALSE(out.close().has_value());
    EXPECT_EQ("plain\r\n\r\n\xe3\x81\x82 \x82\xa0 \xff\r\na,b\r\nc\td\t\t\r\n",
              readFileBytes("out.tmp"));
    auto back = readAllLines(readFileBytes("out.tmp"));
    EXPECT_EQ(
        (std::vector<std::string>{"plain", "", "\xe3\x81\x82 \x82\xa0 \xff", "a,b", "c\td\t\t"}),
        back);
}

TEST(FileService, LargeOutputIsWrittenInFull) {
    TempFolder folder;
    FileService files;
    TextOutput out;
    ASSERT_FALSE(files.createWrite("big.tmp", out).has_value());
    const std::string line(1000, 'x');
    for (int k = 0; k < 5000; ++k) out.writeLine(line);
    ASSERT_FALSE(out.close().has_value());
    EXPECT_EQ(5000u * 1002u, fs::file_size("big.tmp"));
}

TEST(FileService, ExistsAndListing) {
    TempFolder folder;
    writeFileBytes("b.txt", "");
    writeFileBytes("A.CSV", "");
    writeFileBytes("noext", "");
    fs::create_directory("folder.txt");
    FileService files;
    EXPECT_TRUE(files.exists("b.txt"));
    EXPECT_TRUE(files.exists("folder.txt"));
    EXPECT_FALSE(files.exists("missing.txt"));
    EXPECT_FALSE(files.exists(""));
    EXPECT_EQ((std::vector<std::string>{"A.CSV", "b.txt", "noext"}), files.listFolder());
}

TEST(FileService, FailuresNameTheFileAndTheReason) {
    TempFolder folder;
    FileService files;
    TextInput input;
    auto missing = files.openRead("missing.txt", input);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ("Cannot read the file \"missing.txt\": No such file or directory",
              missing->describe("read"));

    fs::create_directory("dir.txt");
    auto dir = files.openRead("dir.txt", input);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ("Is a directory", dir->reason);
    LineStream stream;
    EXPECT_EQ("Is a directory", files.openStream("dir.txt", stream).value().reason);
    EXPECT_EQ(missing->describe("read"), files.openStream("missing.txt", stream)->describe("read"));
    EXPECT_TRUE(stream.atEnd());

    TextOutput out;
    auto write = files.createWrite("dir.txt", out);
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ("dir.txt", write->fileName);
    EXPECT_EQ("Is a directory", write->reason);

    auto nowhere = files.createWrite("no/such/folder.tmp", out);
    ASSERT_TRUE(nowhere.has_value());
    EXPECT_EQ("No such file or directory", nowhere->reason);
}

TEST(FileService, NamedPipeIsRefusedInsteadOfWaitedOn) {
    TempFolder folder;
    ASSERT_EQ(0, mkfifo("pipe.txt", 0600));
    FileService files;
    TextInput input;
    auto error = files.openRead("pipe.txt", input);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ("not a regular file", error->reason);
    LineStream stream;
    EXPECT_EQ("not a regular file", files.openStream("pipe.txt", stream).value().reason);
}

// A file written over holds only what is written, whatever stood under its name: small and
// large files (a large one's old contents are freed aside), a second name of another file and a
// symbolic link to one, which lose the name to a new file and leave the other file as it was.
TEST(FileService, FilesWrittenOverHoldOnlyTheNewLines) {
    const std::string small(100, 's'), large((std::size_t(16) << 20) + 1, 'l');
    const struct {
        const char* what;
        const std::string* old;
        const char* otherName;  // a hard link, or the target of a symbolic link named "out.tmp"
        bool symbolic;
    } rows[] = {{"a small file", &small, nullptr, false},
                {"a large file", &large, nullptr, false},
                {"a small file with a second name", &small, "second.tmp", false},
                {"a large file with a second name", &large, "second.tmp", false},
                {"a symbolic link to a small file", &small, "target.tmp", true},
                {"a symbolic link to a large file", &large, "target.tmp", true},
                {"a symbolic link to no file", nullptr, "nowhere.tmp", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempFolder folder;
        if (row.symbolic) {
            if (row.old) writeFileBytes(row.otherName, *row.old);
            fs::create_symlink(row.otherName, "out.tmp");
        } else {
            writeFileBytes("out.tmp", *row.old);
            if (row.otherName) fs::create_hard_link("out.tmp", row.otherName);
        }
        FileService files;
        TextOutput out;
        ASSERT_FALSE(files.createWrite("out.tmp", out).has_value());
        out.writeLine("new");
        ASSERT_FALSE(out.close().has_value());
        EXPECT_EQ("new\r\n", readFileBytes("out.tmp"));
        EXPECT_FALSE(fs::is_symlink("out.tmp"));
        EXPECT_EQ(1u, fs::hard_link_count("out.tmp"));
        if (row.otherName && row.old) {
            EXPECT_TRUE(readFileBytes(row.otherName) == *row.old) << "written through the link";
            EXPECT_EQ(1u, fs::hard_link_count(row.otherName));
        } else if (row.otherName) {
            EXPECT_FALSE(fs::exists(row.otherName)) << "made through the link";
        }
    }
}

// A named pipe, a socket or a device under a name to be written is refused, never opened (an
// open for writing would wait for a reader), and stays where it is.
TEST(FileService, PipesSocketsAndDevicesAreNotWrittenOver) {
    const struct {
        const char* what;
        std::function<bool()> make;  // false: cannot be made here
        fs::file_type type;
    } rows[] = {
        {"a named pipe", [] { return mkfifo("out.tmp", 0600) == 0; }, fs::file_type::fifo},
        {"a socket",
         [] {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, "out.tmp");
             const bool made =
                 ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return made;
         },
         fs::file_type::socket},
        {"a character device (the null device's numbers)",
         [] { return ::mknod("out.tmp", S_IFCHR | 0666, makedev(1, 3)) == 0; },
         fs::file_type::character},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempFolder folder;
        if (!row.make()) {
            std::printf("skipped: %s cannot be made here\n", row.what);
            continue;
        }
        FileService files;
        TextOutput out;
        const auto error = files.createWrite("out.tmp", out);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ("Cannot write the file \"out.tmp\": not a regular file",
                  error->describe("write"));
        EXPECT_EQ(row.type, fs::symlink_status("out.tmp").type());
    }
}

// A write that fails (here past the file-size limit) is reported at the close, and what it
// wrote is removed, whether the name was new or held an older file.
TEST(FileService, WriteErrorsAreReportedAtCloseAndThePartialFileRemoved) {
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "over an older file" : "a new file");
        TempFolder folder;
        if (older) writeFileBytes("out.tmp", "old\r\n");
        const std::string result = runUnderFileSizeLimit(4000, [] {
            FileService files;
            TextOutput out;
            if (files.createWrite("out.tmp", out)) return std::string("not opened");
            for (int k = 0; k < 1000; ++k) out.writeLine("0123456789");
            const auto error = out.close();
            return error ? error->describe("write") : std::string("written");
        });
        EXPECT_EQ("Cannot write the file \"out.tmp\": " + std::string(std::strerror(EFBIG)),
                  result);
        EXPECT_FALSE(fs::exists("out.tmp")) << "the partial file stayed";
    }
}

// The fault put in for tests: a read that fails or a file that ends at a given byte, or reads
// that hand out a few bytes at a time, at one of the two readings, the counting or the lines.
TEST(FileService, ReadFaultsMeetTheReadingTheyAreSetFor) {
    TempFolder folder;
    std::string bytes;
    for (int k = 0; k < 3000; ++k) bytes += "line " + std::to_string(k) + "\r\n";
    writeFileBytes("in.txt", bytes);
    // The first 20,000 bytes, as the lines of a file that ends there: its last line cut short.
    std::string head = bytes.substr(0, 20000);
    const long long headLines = std::count(head.begin(), head.end(), '\n') + 1;
    head += "\r\n";
    ThreadPool pool(3);
    using Reading = ReadFault::Reading;
    using Kind = ReadFault::Kind;
    const struct {
        const char* what;
        Reading reading;
        Kind kind;
        long long atByte;
        const char* countError;  // nullptr: counted
        long long counted;
        const char* linesError;
        long long lines;
    } rows[] = {
        {"counting fails", Reading::Count, Kind::Fail, 20000, "Input/output error", 0, nullptr,
         3000},
        {"counting ends early", Reading::Count, Kind::End, 20000, nullptr, headLines, nullptr,
         3000},
        {"counting a few bytes at a time", Reading::Count, Kind::Short, 7, nullptr, 3000, nullptr,
         3000},
        {"the lines fail", Reading::Lines, Kind::Fail, 20000, nullptr, 3000, "Input/output error",
         0},
        {"the lines end early", Reading::Lines, Kind::End, 20000, nullptr, 3000, nullptr,
         headLines},
        {"the lines a few bytes at a time", Reading::Lines, Kind::Short, 7, nullptr, 3000, nullptr,
         3000},
        {"another file's fault", Reading::Lines, Kind::Fail, 0, nullptr, 3000, nullptr, 3000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FileService files;
        ReadFault fault;
        fault.fileName = row.atByte == 0 ? "other.txt" : "in.txt";
        fault.reading = row.reading;
        fault.kind = row.kind;
        fault.atByte = row.atByte;
        fault.shortReads = std::size_t(row.atByte);
        files.setReadFault(fault);
        LineStream input;
        ASSERT_FALSE(files.openStream("in.txt", input).has_value());
        long long count = -1;
        const auto countError = input.countLinesWithout('$', count, pool, 4096);
        EXPECT_EQ(row.countError ? std::string(row.countError) : std::string(),
                  countError ? countError->reason : std::string());
        if (!row.countError) {
            EXPECT_EQ(row.counted, count);
        }
        long long lines = 0;
        std::optional<FileError> linesError;
        std::vector<std::string_view> batch;
        std::string read;
        while (!input.atEnd() && !linesError) {
            linesError = input.nextLines(batch);
            for (const std::string_view line : batch) {
                read.append(line).append("\r\n");
                ++lines;
            }
        }
        EXPECT_EQ(row.linesError ? std::string(row.linesError) : std::string(),
                  linesError ? linesError->reason : std::string());
        if (!row.linesError) {
            EXPECT_EQ(row.lines, lines);
            EXPECT_TRUE(read == (lines == headLines ? head : bytes)) << "other bytes were read";
        }
    }
}

}  // namespace

// Files the program writes: an output file that cannot be committed says why and leaves
// neither the target nor its temporary file; every written file gets the mode a plain create
// gives under the process's umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/guide_files.h"
#include "core/output_file.h"
#include "core/scene_state.h"
#include "file_size_limit.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The names in the current folder, hidden ones included, sorted.
std::vector<std::string> folderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process's umask while it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// "0644" for a file's permission bits, or "none" when it does not exist.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", unsigned(mode & 07777));
    return text;
}
std::string modeOf(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? octal(st.st_mode) : "none";
}

// Writes `bytes` to `target` through an output file; the failure text of open or commit, or
// "committed".
std::string writeThrough(const std::string& target, const std::string& bytes) {
    OutputFile out;
    if (auto failure = out.open(target)) return "open: " + *failure;
    out.write(bytes);
    if (auto failure = out.commit()) return "commit: " + *failure;
    return "committed";
}

TEST(OutputFile, AFolderAsTargetIsRefusedAndAFailedRenameReported) {
    TempFolder folder;
    fs::create_directory("target");
    EXPECT_EQ("open: " + std::string(std::strerror(EISDIR)),
              writeThrough("target", "some bytes\r\n"));
    EXPECT_TRUE(fs::is_directory("target"));
    EXPECT_TRUE(fs::is_empty("target"));
    EXPECT_EQ(std::vector<std::string>{"target"}, folderNames());  // no hidden file left

    // A folder that takes the target's place while the output is written: the rename fails.
    OutputFile out;
    ASSERT_FALSE(out.open("later"));
    out.write("some bytes\r\n");
    fs::create_directory("later");
    writeFileBytes("later/inside.txt", "kept");
    const auto failure = out.commit();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(std::string::npos, failure->find(std::strerror(EISDIR))) << *failure;
    EXPECT_EQ("kept", readFileBytes("later/inside.txt"));
    EXPECT_EQ((std::vector<std::string>{"later", "target"}), folderNames());
}

TEST(OutputFile, FileSizeLimitFailsTheCommitAndKeepsThePreviousFile) {
    // Past the limit in the last flush (commit) and in a flush while writing (over 1 MB).
    const struct {
        const char* what;
        std::size_t bytes;
    } cases[] = {{"at commit", 5000}, {"while writing", 3u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        writeFileBytes("stars.txt", "the previous file");
        const std::string result = runUnderFileSizeLimit(
            1000, [&] { return writeThrough("stars.txt", std::string(c.bytes, 'x')); });
        EXPECT_EQ("commit: " + std::string(std::strerror(EFBIG)), result);
        EXPECT_EQ("the previous file", readFileBytes("stars.txt"));
        EXPECT_EQ(std::vector<std::string>{"stars.txt"}, folderNames());
    }
}

TEST(OutputFile, FailuresToOpenNameTheSystemsReason) {
    TempFolder folder;
    EXPECT_EQ("open: " + std::string(std::strerror(ENOENT)),
              writeThrough("no such folder/stars.txt", "x"));
    EXPECT_TRUE(folderNames().empty());
}

TEST(OutputFile, CommittedFileIsCompleteAndLeavesNoTemporaryFile) {
    TempFolder folder;
    const std::string bytes(3u << 20, 'y');  // flushed while written and at commit
    EXPECT_EQ("committed", writeThrough("stars.txt", bytes));
    EXPECT_EQ(bytes, readFileBytes("stars.txt"));
    EXPECT_EQ(std::vector<std::string>{"stars.txt"}, folderNames());
}

// A reset past the file-size limit, with the signal that limit sends left at its default: the
// message names the file and the system's reason, and the catalogue stays as it was.
TEST(WrittenFiles, ResetPastTheFileSizeLimitSaysWhichFileAndWhy) {
    TempFolder folder;
    std::string catalogue;
    for (int k = 0; k < 200; ++k) catalogue += "1\tA\tB\tC\t\t1\t2\t3\t4\t5.0\tG\t2\t10ly\t\r\n";
    writeFileBytes("StarData.txt", catalogue);
    const std::string result = runUnderFileSizeLimit(
        4000,
        [] {
            SceneState state;
            setFixedNames(state);
            resetCoreParameters(state);
            state.FileName = "StarData.txt";
            RecordingMessages messages;
            if (MakeGuideDataFileandJoin(state, messages)) return std::string("written");
            return messages.messages.empty() ? std::string("no message") : messages.messages[0];
        },
        SizeSignal::Default);
    EXPECT_NE(std::string::npos, result.find("EquCross.tmp")) << result;
    EXPECT_NE(std::string::npos, result.find(std::strerror(EFBIG))) << result;
    EXPECT_EQ(catalogue, readFileBytes("StarData.txt"));
}

// Each umask against the mode of the files of a reset (both guide files and the work file) and
// of an output file, new and replacing an older one.
TEST(WrittenFiles, ModesFollowTheUmask) {
    for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(077), mode_t(0)}) {
        SCOPED_TRACE("umask " + octal(mask));
        TempFolder folder;
        const ScopedUmask umask(mask);
        const std::string expected = octal(0666 & ~mask);

        writeFileBytes("StarData.txt", "1\tA\tB\tC\t\t1\t2\t3\t4\t5.0\tG\t2\t10ly\t\r\n");
        SceneState state;
        setFixedNames(state);
        resetCoreParameters(state);
        state.FileName = "StarData.txt";
        RecordingMessages messages;
        ASSERT_TRUE(MakeGuideDataFileandJoin(state, messages));
        for (const std::string& name : {state.EquFileName, state.GlxFileName, state.WorkFileName}) {
            EXPECT_EQ(expected, modeOf(name)) << name;
        }

        ASSERT_EQ("committed", writeThrough("new.txt", "new"));
        EXPECT_EQ(expected, modeOf("new.txt"));
        // An older file replaced keeps its own mode, whatever the umask.
        writeFileBytes("old.txt", "old");
        fs::permissions("old.txt", fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ("committed", writeThrough("old.txt", "replaced"));
        EXPECT_EQ("0600", modeOf("old.txt"));
    }
}

}  // namespace

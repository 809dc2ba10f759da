// The picture and video files are the program's own: whatever stands under the name chosen for
// one (a symbolic or hard link) loses the name to the new file and is never written through; a
// named pipe or a socket there is refused, never opened. A recording's hidden file left by a
// program that was killed is removed at the next start in its folder.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "ui/picture_export.h"
#include "ui/video_file.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;

bool makeSocket(const char* name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, name);
    const bool made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return made;
}

// What stands under the name before the file is written, and whether it is refused.
struct Standing {
    const char* what;
    std::function<bool(const char*)> make;
    bool refused;
};

const std::vector<Standing>& standings() {
    static const std::vector<Standing> rows = {
        {"a symbolic link to the user's file",
         [](const char* name) {
             fs::create_symlink("mine.txt", name);
             return true;
         },
         false},
        {"a hard link to the user's file",
         [](const char* name) {
             fs::create_hard_link("mine.txt", name);
             return true;
         },
         false},
        {"a symbolic link to no file",
         [](const char* name) {
             fs::create_symlink("made-through.txt", name);
             return true;
         },
         false},
        {"a named pipe", [](const char* name) { return mkfifo(name, 0600) == 0; }, true},
        {"a socket", makeSocket, true},
    };
    return rows;
}

// After a write to `name`: the user's file is as it was and nothing was made through a link; a
// refused name still holds what stood there.
void expectOnlyTheNameReplaced(const Standing& row, const char* name, fs::file_type before) {
    EXPECT_EQ("the user's own\n", readFileBytes("mine.txt"));
    EXPECT_EQ(1u, fs::hard_link_count("mine.txt"));
    EXPECT_FALSE(fs::exists("made-through.txt")) << "a file was made through the link";
    if (row.refused) {
        EXPECT_EQ(before, fs::symlink_status(name).type());
    } else {
        EXPECT_EQ(fs::file_type::regular, fs::symlink_status(name).type());
        EXPECT_EQ(1u, fs::hard_link_count(name));
    }
}

TEST(OwnFiles, APictureReplacesOnlyTheName) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (const Standing& row : standings()) {
        SCOPED_TRACE(row.what);
        TempFolder folder;
        writeFileBytes("mine.txt", "the user's own\n");
        const char* name = "starview3d-20260101-120000.png";
        ASSERT_TRUE(row.make(name));
        const fs::file_type before = fs::symlink_status(name).type();
        const QString reason = PictureExport::writePng(image, QString::fromLatin1(name));
        EXPECT_EQ(row.refused ? QStringLiteral("not a regular file") : QString(), reason);
        expectOnlyTheNameReplaced(row, name, before);
        if (!row.refused) {
            EXPECT_EQ(image, QImage(QString::fromLatin1(name)));
        }
    }
}

TEST(OwnFiles, AVideoReplacesOnlyTheName) {
    const std::vector<std::uint32_t> pixels(16 * 16, 0xff336699u);
    for (const Standing& row : standings()) {
        SCOPED_TRACE(row.what);
        TempFolder folder;
        writeFileBytes("mine.txt", "the user's own\n");
        const char* name = "starview3d-20260101-120000.mp4";
        ASSERT_TRUE(row.make(name));
        const fs::file_type before = fs::symlink_status(name).type();
        VideoFile video;
        std::optional<std::string> failure = video.open(name, 16, 16);
        if (!failure) failure = video.addFrame(pixels.data(), 16, 3);
        if (!failure) failure = video.finish();
        EXPECT_EQ(row.refused ? std::optional<std::string>("not a regular file") : std::nullopt,
                  failure);
        expectOnlyTheNameReplaced(row, name, before);
        if (!row.refused) {
            EXPECT_GT(fs::file_size(name), 0u);
        }
    }
}

// Only hidden files of a recording's own pattern, regular, not held by a recording still going
// on, are removed; the user's look-alikes stay.
TEST(OwnFiles, StaleRecordingFilesAreRemovedAtTheStart) {
    TempFolder folder;
    const std::vector<std::string> stale = {".starview3d-20261224-181810.mp4.a1B2c3",
                                            ".starview3d-20261224-181810-2.mp4.ZZZZZZ"};
    const std::vector<std::string> kept = {
        ".starview3d-20261224-181810.mp4.a1B2c",    // one letter short
        ".starview3d-20261224-181810.mp4.a1B2c3d",  // one too many
        ".starview3d-2026122-181810.mp4.a1B2c3",    // a digit short
        ".starview3d-20261224-181810-.mp4.a1B2c3",  // no number after the dash
        ".starview3d-20261224-181810.mp4.a1-2c3",   // not a letter or digit
        "starview3d-20261224-181810.mp4",           // a finished video
        ".starview3d-20261224-181810.png.a1B2c3",   // not a video's
        ".StarData.txt.a1B2c3.part",                // the converter's
        ".starview3d-20261224-181811.mp4.held00",   // a recording still running
    };
    for (const std::string& name : stale) writeFileBytes(name, "partial");
    for (const std::string& name : kept) writeFileBytes(name, "keep");
    // One of the pattern that is a link, and one that is a folder: not files of ours.
    writeFileBytes("target.txt", "linked");
    fs::create_symlink("target.txt", ".starview3d-20261224-181812.mp4.link00");
    fs::create_directory(".starview3d-20261224-181813.mp4.fold00");
    const int held = ::open(".starview3d-20261224-181811.mp4.held00", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));

    EXPECT_EQ(int(stale.size()), VideoFile::removeStaleTemporaries(""));
    ::close(held);
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_TRUE(fs::is_symlink(".starview3d-20261224-181812.mp4.link00"));
    EXPECT_EQ("linked", readFileBytes("target.txt"));
    EXPECT_TRUE(fs::is_directory(".starview3d-20261224-181813.mp4.fold00"));
}

// The program's start removes them from its folder.
TEST(OwnFiles, TheStartRemovesAKilledRecordingsFile) {
    TempFolder folder;
    putFixtureScene();
    writeFileBytes(".starview3d-20261224-181810.mp4.a1B2c3", "partial");
    UiProgram program;
    program.start();
    ASSERT_FALSE(program.lifetime.ended());
    EXPECT_FALSE(fs::exists(".starview3d-20261224-181810.mp4.a1B2c3"));
}

}  // namespace

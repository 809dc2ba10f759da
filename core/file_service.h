#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ThreadPool;

// A fault put in by tests at one reading of one file, so that what a failing disk or a file
// changed under the program gives can be shown: at `atByte` a read fails with `error`, or the
// file ends there (it looks shorter), or every read hands out at most `shortReads` bytes.
struct ReadFault {
    // The lines counted at once, handed out in turn, or handed out again from a held file.
    enum class Reading { Count, Lines, Again };
    enum class Kind { Fail, End, Short };
    std::string fileName;
    Reading reading = Reading::Lines;
    Kind kind = Kind::Fail;
    long long atByte = 0;
    int error = 5;  // EIO
    std::size_t shortReads = 1;
};

// Files are bytes. Lines are split at LF, CR LF or a lone CR and carry no line end;
// written lines each end with CR LF.

// A failure of a file operation: the file's name and the system's reason.
struct FileError {
    std::string fileName;
    std::string reason;
    // "Cannot <action> the file "<name>": <reason>"
    std::string describe(std::string_view action) const;
};

// A text file opened for reading. It holds the file's bytes; the views that readLine
// returns stay valid as long as the object lives and is not reopened.
class TextInput {
public:
    bool atEnd() const { return pos_ >= data_.size(); }
    std::string_view readLine();
    const std::string& bytes() const { return data_; }
    void close();

private:
    friend class FileService;
    std::string data_;
    std::size_t pos_ = 0;
};

// A text file read in blocks, a batch of lines at a time, so that a file of any size costs about
// two blocks of memory. Lines are cut as TextInput cuts them.
class LineStream {
public:
    LineStream() = default;
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;
    ~LineStream();

    // True when every line has been handed out.
    bool atEnd() const { return eof_ && begin_ >= end_; }
    // Replaces `lines` with the next lines of the file (none only when it reaches the end). The
    // blocks are read into two buffers in turn, so the views stay valid until the second call
    // after this one: a batch can be used while the next one is read. `bytes`, when given, is
    // set to the bytes that hold them, which may be changed in place before the lines are used
    // (not their line ends).
    std::optional<FileError> nextLines(std::vector<std::string_view>& lines,
                                       std::span<char>* bytes = nullptr);
    // Starts again at the first line.
    std::optional<FileError> rewind();
    // Counts the lines of the whole file that do not hold `excluded` (neither CR nor LF), as
    // nextLines() hands them out, reading blocks of `blockBytes` on the threads of `pool` at
    // once; the stream itself does not move.
    std::optional<FileError> countLinesWithout(char excluded, long long& count, ThreadPool& pool,
                                               std::size_t blockBytes = kCountBlock) const;
    static constexpr std::size_t kCountBlock = std::size_t(1) << 20;
    void close();
    // The name of the file, for messages.
    const std::string& name() const { return name_; }

private:
    friend class FileService;
    // Starts reading the open file `fd` from its first line.
    void start(int fd, const std::string& name, std::optional<ReadFault> fault);
    // Reads more; the first fill of a call moves what is left to the other buffer.
    std::optional<FileError> fill(bool otherBuffer);
    // pread() for the reading, with the fault put in, if any.
    ssize_t readAt(ReadFault::Reading reading, char* to, std::size_t size, long long at) const;

    int fd_ = -1;
    long long position_ = 0;  // where the next block of nextLines() is read
    std::optional<ReadFault> fault_;
    std::string name_;
    std::vector<char> buffers_[2];
    int current_ = 0;
    std::size_t begin_ = 0, end_ = 0;  // the bytes read and not yet handed out
    bool eof_ = true;
};

// A file that was read, held open so that it can be read again as it was read, after its name
// has gone to another file (a work file that the next one replaced by its name).
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    ~HeldFile();
    // True when a file is held and nothing has written to it since (through another link to
    // it, or in place): its size and time of change are as they were.
    bool unchanged() const;
    void close();

private:
    friend class FileService;
    int fd_ = -1;
    std::string name_;
    long long size_ = 0;
    long long changedSeconds_ = 0, changedNanoseconds_ = 0;
};

// Bytes put on disk for a while, under no name: gone with the object or the process.
class ScratchFile {
public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ~ScratchFile();
    // Makes the file `bytes` long where it is shorter, its new bytes 0: writing over bytes a
    // file has is much faster than writing new ones (the file system finds their space first).
    std::optional<FileError> reserve(long long bytes) const;
    // Writes or reads bytes at a place of the file; several threads may at once.
    std::optional<FileError> write(long long at, const void* bytes, std::size_t size) const;
    std::optional<FileError> read(long long at, void* bytes, std::size_t size) const;
    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    friend class FileService;
    int fd_ = -1;
    std::string name_;  // what it is called in messages
};

// A text file created for writing, a new file under its name. Output is buffered; the first
// failure is kept and reported by close(), which then removes what was written.
class TextOutput {
public:
    TextOutput() = default;
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    TextOutput(TextOutput&& other) noexcept;
    TextOutput& operator=(TextOutput&& other) noexcept;
    ~TextOutput();

    void writeLine(std::string_view line);
    // Writes the bytes as they are (lines already ended with CR LF).
    void writeBytes(std::string_view bytes);
    std::optional<FileError> close();

private:
    friend class FileService;
    void flush();
    void writeAll(const char* bytes, std::size_t size);
    int fd_ = -1;
    std::string name_;
    std::string buffer_;
    std::optional<FileError> error_;
    bool inPlace_ = false;  // the old file emptied, where its name could not be given to a new one
};

// Past the file-size limit the system sends SIGXFSZ, which ends the process without a word;
// ignored (unless someone chose another handler), a write fails with EFBIG and is reported like
// any other write error. Every writer of files calls it before it writes.
void reportFileSizeLimitAsError();

// The file service: every file operation of the program goes through it. All names are
// relative to the process's current folder.
class FileService {
public:
    // True when an entry of that name exists (a file, or something else that then fails to open).
    bool exists(const std::string& name) const;
    // True when the name is a folder (or a link to one).
    bool isFolder(const std::string& name) const;
    // Names of the current folder's entries that are not folders, sorted by name.
    std::vector<std::string> listFolder() const;
    // Reads the whole file. Folders and other non-regular files are refused, never waited on.
    std::optional<FileError> openRead(const std::string& name, TextInput& input) const;
    // Opens the file to be read in batches of lines, with the same refusals as openRead.
    std::optional<FileError> openStream(const std::string& name, LineStream& input) const;
    // True when the name is a regular file (or a link to one).
    bool isRegularFile(const std::string& name) const;
    // Creates the file for writing as a new file under the name: a symbolic or hard link that
    // stands there is replaced, never written through; a FIFO, device or socket is refused (never
    // opened, so never waited on). Only a file of this one name in a folder that the program
    // cannot change is emptied in place.
    std::optional<FileError> createWrite(const std::string& name, TextOutput& output) const;

    // Holds the file that `input` reads (to be opened again after `input` is closed).
    std::optional<FileError> hold(const LineStream& input, HeldFile& held) const;
    // Opens a held file to be read again from its first line.
    std::optional<FileError> openStream(const HeldFile& held, LineStream& input) const;
    // Creates a file of no name in the current folder (or, where it cannot be made there, in the
    // folder for temporary files).
    std::optional<FileError> createScratch(ScratchFile& scratch) const;
    // Tests: the fault that the next files of its name opened for reading meet (a reading
    // Again: held files of its name opened again), or one more of them.
    void setReadFault(std::optional<ReadFault> fault) {
        faults_.clear();
        if (fault) faults_.push_back(std::move(*fault));
    }
    void addReadFault(ReadFault fault) { faults_.push_back(std::move(fault)); }

private:
    // The first fault of the name for a file opened by name (again: opened from a held file).
    std::optional<ReadFault> faultFor(const std::string& name, bool again) const;
    std::vector<ReadFault> faults_;
};

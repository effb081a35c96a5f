#pragma once

#include <cstdint>
#include <string>

struct AVIOContext;

// Creates a file of ours: never one that exists (nothing is replaced or
// truncated) and never through a symbolic link put in its place. The file
// descriptor, or -1 with errno set.
int CreateNewFile(const std::string& path, int mode = 0644);
// Writes `bytes` into a new file; 0, or the errno of why it could not be.
// A file that could not be written whole is removed again.
int WriteNewFile(const std::string& path, const void* bytes, size_t size);

// A new file written by libavformat through our own calls: every byte it
// hands on goes to the system at once (write(2), retried on EINTR), and a
// refused write is kept as an errno instead of being lost in a buffer.
class FileOutput {
public:
    FileOutput() = default;
    ~FileOutput();
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    // 0 when created, else the errno (EEXIST: the name is taken).
    int Create(const std::string& path);
    AVIOContext* Io() const { return m_io; }
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    // errno of the first refused write or seek, 0 when none.
    int Error() const { return m_errno; }
    void SetError(int error);
    uint64_t BytesWritten() const { return m_bytes; }
    // Pushes libavformat's buffer to the system; false when that was refused.
    bool Flush();
    void Close();
    // Closes and removes the file: nothing worth keeping is in it.
    void Discard();

private:
    static int WritePacket(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    std::string m_path;
    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    int m_errno = 0;
    uint64_t m_bytes = 0;
};

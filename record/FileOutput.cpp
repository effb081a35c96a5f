/*
 * Puts libavformat's output into a newly created file with plain system calls. Create opens the
 * file and gives libavformat a buffer with two callbacks; bytes then pass from that buffer through
 * WritePacket to the descriptor. The first refused write stays in m_errno, makes later packets
 * fail at once and is reported by Flush. Close drops what is still in the buffer, so Flush has to
 * come before it.
 */
#include "record/FileOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno, and callers would take a leftover 0 for success, so
        // EIO stands in.
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

int CreateNewFile(const std::string& path, int mode)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int WriteNewFile(const std::string& path, const void* bytes, size_t size)
{
    const int fd = CreateNewFile(path);
    if (fd < 0) {
        return errno;
    }
    // errno is saved here because close and unlink may overwrite it.
    int error = WriteAll(fd, static_cast<const uint8_t*>(bytes), size) ? 0 : errno;
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(path.c_str());
    }
    return error;
}

FileOutput::~FileOutput()
{
    Close();
}

int FileOutput::Create(const std::string& path)
{
    Close();
    m_errno = 0;
    m_bytes = 0;
    m_fd = CreateNewFile(path);
    if (m_fd < 0) {
        return errno;
    }
    m_path = path;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    m_io = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WritePacket, &Seek) : nullptr;
    if (m_io == nullptr) {
        // Without a context the buffer still belongs to this method; av_free also accepts null.
        av_free(buffer);
        Discard();
        return ENOMEM;
    }
    return 0;
}

void FileOutput::SetError(int error)
{
    if (m_errno == 0) {
        m_errno = error;
    }
}

bool FileOutput::Flush()
{
    if (m_io == nullptr) {
        return false;
    }
    avio_flush(m_io);
    if (m_io->error < 0) {
        SetError(EIO);
    }
    return m_errno == 0;
}

void FileOutput::Close()
{
    if (m_io != nullptr) {
        // Freed through the context, not through Create's pointer, because libavformat may have
        // replaced the buffer meanwhile.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void FileOutput::Discard()
{
    const std::string path = m_path;
    Close();
    if (!path.empty()) {
        ::unlink(path.c_str());
    }
    m_path.clear();
}

int FileOutput::WritePacket(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<FileOutput*>(opaque);
    if (self->m_errno != 0) {
        return AVERROR(self->m_errno);
    }
    if (!WriteAll(self->m_fd, data, static_cast<size_t>(size))) {
        self->m_errno = errno;
        return AVERROR(self->m_errno);
    }
    self->m_bytes += static_cast<uint64_t>(size);
    return size;
}

int64_t FileOutput::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FileOutput*>(opaque);
    // AVSEEK_SIZE asks for the file's size and must not move the position.
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(self->m_fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
    }
    // lseek does not know libavformat's AVSEEK_FORCE flag, so it is masked out.
    const off_t position = ::lseek(self->m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

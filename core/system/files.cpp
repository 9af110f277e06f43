/*
 * Reads files whole, tells what a path names, and replaces files in one step. Unlimited reads and
 * saves go through GLib; the limited read and the kind check use POSIX calls on a descriptor of
 * their own. Those two look for a socket by path first, then open the file and take its facts from
 * the open descriptor. A failed read leaves as an exception, a failed save as false.
 */
#include "core/system/files.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace owlore {

namespace {

// GLib reports file errors as GFileError, one value per errno name; the
// caller is told the errno value, whose message is the system's own.
int errno_of(const GError* error) {
  // Codes of another GLib domain have other meanings, so they are not looked up but reported as a
  // general I/O error.
  if (error == nullptr || error->domain != G_FILE_ERROR) return EIO;
  switch (static_cast<GFileError>(error->code)) {
    case G_FILE_ERROR_EXIST: return EEXIST;
    case G_FILE_ERROR_ISDIR: return EISDIR;
    case G_FILE_ERROR_ACCES: return EACCES;
    case G_FILE_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_FILE_ERROR_NOENT: return ENOENT;
    case G_FILE_ERROR_NOTDIR: return ENOTDIR;
    case G_FILE_ERROR_NXIO: return ENXIO;
    case G_FILE_ERROR_NODEV: return ENODEV;
    case G_FILE_ERROR_ROFS: return EROFS;
    case G_FILE_ERROR_TXTBSY: return ETXTBSY;
    case G_FILE_ERROR_FAULT: return EFAULT;
    case G_FILE_ERROR_LOOP: return ELOOP;
    case G_FILE_ERROR_NOSPC: return ENOSPC;
    case G_FILE_ERROR_NOMEM: return ENOMEM;
    case G_FILE_ERROR_MFILE: return EMFILE;
    case G_FILE_ERROR_NFILE: return ENFILE;
    case G_FILE_ERROR_BADF: return EBADF;
    case G_FILE_ERROR_INVAL: return EINVAL;
    case G_FILE_ERROR_PIPE: return EPIPE;
    case G_FILE_ERROR_AGAIN: return EAGAIN;
    case G_FILE_ERROR_INTR: return EINTR;
    case G_FILE_ERROR_IO: return EIO;
    case G_FILE_ERROR_PERM: return EPERM;
    case G_FILE_ERROR_NOSYS: return ENOSYS;
    case G_FILE_ERROR_FAILED: return EIO;
  }
  // Reached only by a code that is none of the enumerators above.
  return EIO;
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    const int code = errno_of(error);
    g_error_free(error);
    throw std::system_error(code, std::generic_category(), path.string());
  }
  // The length is passed because the content may hold zero bytes, where a plain C string would
  // end.
  std::string bytes(contents, length);
  g_free(contents);
  return bytes;
}

namespace {

// A type matched by no branch keeps the default FileKind::other. The size is st_size as the system
// reports it, which tells how much can be read only for a regular file.
FileFacts facts_of(const struct stat& st) {
  FileFacts facts;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode)) {
    facts.kind = FileKind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = FileKind::folder;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    facts.kind = FileKind::device;
  } else if (S_ISFIFO(st.st_mode)) {
    facts.kind = FileKind::pipe;
  } else if (S_ISSOCK(st.st_mode)) {
    facts.kind = FileKind::socket;
  }
  return facts;
}

// An open file that closes itself.
class OpenFile {
 public:
  // O_NONBLOCK opens a pipe that has no writer at once, O_NOCTTY keeps a terminal from becoming
  // the controlling one, and O_CLOEXEC keeps the descriptor out of programs started later. When
  // the constructor throws, the destructor does not run, so close() never sees a negative
  // descriptor.
  explicit OpenFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path.string());
  }
  ~OpenFile() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Asks the descriptor, not the path, so a rename after the opening cannot change the answer; path
// serves only the error message.
FileFacts facts_of_open(const OpenFile& file, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) throw std::system_error(errno, std::generic_category(), path.string());
  return facts_of(st);
}

}  // namespace

FileFacts file_facts(const std::filesystem::path& path) {
  // A socket cannot be opened at all; stat tells what it is.
  struct stat st {};
  // A failed stat is not reported here; the open below meets the problem and throws.
  if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return facts_of(st);
  const OpenFile file(path);
  return facts_of_open(file, path);
}

std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) throw FileRefused(facts_of(st), max_bytes);
  const OpenFile file(path);
  const FileFacts facts = facts_of_open(file, path);
  if (facts.kind != FileKind::regular || facts.size > max_bytes) throw FileRefused(facts, max_bytes);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(facts.size));
  std::size_t have = 0;
  // The reported size is only a first guess, since a file may grow or report 0. With a size of 0
  // and max_bytes 10000, the buffer grows to 4096, 8192 and then 10001 bytes; filling the last one
  // proves the file too large. The loop ends when a read returns 0.
  for (;;) {
    // One byte more than the limit tells a file that grew past it.
    if (have == bytes.size()) {
      if (have > max_bytes) throw FileRefused({FileKind::regular, have}, max_bytes);
      bytes.resize(std::min<std::uint64_t>(std::max<std::size_t>(have * 2, 4096), max_bytes + 1));
    }
    const ssize_t n = ::read(file.fd(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), path.string());
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Cuts off the part of the buffer that no read filled.
  bytes.resize(have);
  return bytes;
}

bool save_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  struct stat st {};
  // The mask 07777 drops the file type from st_mode and keeps the permission, set-id and sticky
  // bits. A stat that fails for whatever reason counts as a new file.
  const int mode = ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : 0644;
  GError* error = nullptr;
  const gboolean saved =
      g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                               G_FILE_SET_CONTENTS_CONSISTENT, mode, &error);
  if (error) g_error_free(error);
  return saved;
}

}  // namespace owlore

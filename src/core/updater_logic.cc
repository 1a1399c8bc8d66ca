#include "core/updater_logic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/common.h"
#include "core/spawn.h"

namespace zivek::updater {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool kept_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Byte classes of the chunk alphabet besides the values 0 to 63.
constexpr std::int8_t invalid = -1;
constexpr std::int8_t blank = -2;
constexpr std::int8_t end_mark = -3;

constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = invalid;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = blank;
  t['='] = end_mark;
  return t;
}
constexpr auto base64_table = make_base64_table();

// The group decoder's tables: a byte's value already shifted to its place in a group of four
// (18, 12, 6 or 0 bits up), or `unusual` for every byte that is not one of the 64 values. OR-ing the
// four entries of a group gives its 24 bits, with `unusual` set when the group needs the exact path.
constexpr std::uint32_t unusual = 1u << 24;

constexpr std::array<std::uint32_t, 256> make_group_table(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const std::int8_t v = base64_table[static_cast<std::size_t>(c)];
    t[static_cast<std::size_t>(c)] = v >= 0 ? static_cast<std::uint32_t>(v) << shift : unusual;
  }
  return t;
}
constexpr auto group_0 = make_group_table(18);
constexpr auto group_1 = make_group_table(12);
constexpr auto group_2 = make_group_table(6);
constexpr auto group_3 = make_group_table(0);

inline std::uint32_t group_bits(const unsigned char* p) {
  return group_0[p[0]] | group_1[p[1]] | group_2[p[2]] | group_3[p[3]];
}

// Stores a group's three bytes with one four-byte store; the fourth byte is overwritten by the next
// group or cut off at the end. The output's three spare bytes always leave room for it: a whole group
// of input is left, so at least one more group's worth of output space is too.
inline char* put_group(char* w, std::uint32_t g) {
  std::uint32_t first_byte_first = g << 8;
  if constexpr (std::endian::native == std::endian::little) first_byte_first = __builtin_bswap32(first_byte_first);
  std::memcpy(w, &first_byte_first, 4);
  return w + 3;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZIVEK_BLOCK_DECODER 1

// Runs of 32 values at a time with AVX2, where the processor has it: the bytes are classified by their
// two halves (a valid value sets no bit common to both table entries), shifted to their values by the
// high half, and packed four values to three bytes. A block with anything but values in it is left to
// the group decoder. Answers how far it got in data and in out.
__attribute__((target("avx2"))) void decode_blocks_avx2(const unsigned char*& p, const unsigned char* end, char*& w) {
  const __m256i by_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i by_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a byte to get its value, by its high half ("/" moved to index 1 of its own).
  const __m256i shift = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                         -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pairs = _mm256_set1_epi32(0x01400140);  // a << 6 | b
  const __m256i quads = _mm256_set1_epi32(0x00011000);  // ab << 12 | cd
  const __m256i bytes_in_order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                                  5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes_together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  while (end - p >= 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i low = _mm256_and_si256(in, nibble);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(by_low, low), _mm256_shuffle_epi8(by_high, high));
    if (!_mm256_testz_si256(bad, bad)) return;
    const __m256i index = _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), high);
    const __m256i values = _mm256_add_epi8(in, _mm256_shuffle_epi8(shift, index));
    const __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, bytes_in_order), lanes_together);
    // Exactly 24 bytes: 16 and then 8.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(out));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w + 16), _mm256_extracti128_si256(out, 1));
    p += 32;
    w += 24;
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// One byte of the chunk by the exact rules, with the bit buffer (acc, bits). The outcome says whether
// decoding goes on, ends at an "=", or fails.
enum class Step { More, End, Bad };

inline Step exact_step(unsigned char ch, std::uint32_t& acc, int& bits, char*& w) {
  const std::int8_t v = base64_table[ch];
  if (v >= 0) {
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *w++ = static_cast<char>((acc >> bits) & 0xFF);
      acc &= (1u << bits) - 1;  // only the pending bits (fewer than 8 between values) are kept
    }
    return Step::More;
  }
  if (v == blank) return Step::More;
  if (v == end_mark) return Step::End;
  return Step::Bad;
}

// ---- the folder and the file -------------------------------------------------------------------

// A file descriptor, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now: 0, or the system error number of a failed close.
  int close_now() {
    const int fd = fd_;
    fd_ = -1;
    return (fd >= 0 && ::close(fd) != 0) ? errno : 0;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Opens the download folder itself, never a link in its place, and makes sure it is a directory of
// ours that nobody else can write: otherwise someone else could swap the files inside it. A folder
// that fails either test is refused, not repaired, since whatever is in it may already be planted.
// An invalid Fd with err set on failure.
Fd open_folder(const std::filesystem::path& folder, int& err) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    err = errno;
    return Fd();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    err = errno;
    return Fd();
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return Fd();
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    err = EPERM;
    return Fd();
  }
  return fd;
}

// Creates the download folder (0700: only we may enter it) and its missing parents; one that is
// already there is fine, open_folder judges it. 0, or the system error number.
int make_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT || !folder.has_parent_path()) return errno;
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return ec.value();
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

// Whether st is a regular file of ours.
bool ours_and_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// Whether only we may write st.
bool closed_to_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Makes room for a new download file called name in the folder dir: a file of ours by that name (an
// earlier download) is removed; a link, a folder or anything of someone else's is refused. 0, or the
// system error number.
int clear_name(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!ours_and_regular(st)) return EPERM;
  return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

FileIdentity identity_of(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino}; }

// Opens the download's file inside its folder for appending, and only when it is still the file that
// begin created. An invalid Fd with err set otherwise.
Fd open_download_for_append(const std::filesystem::path& path, const FileIdentity& identity, int& err) {
  Fd folder = open_folder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path(), err);
  if (!folder.valid()) return Fd();
  Fd fd(::openat(folder.get(), path.filename().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    err = errno;
    return Fd();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    err = errno;
    return Fd();
  }
  if (!ours_and_regular(st)) {
    err = EPERM;
    return Fd();
  }
  if (!(identity_of(st) == identity)) {
    // Another file stands where ours was: ours is gone.
    err = ENOENT;
    return Fd();
  }
  return fd;
}

// Writes all of bytes; 0, or the system error number.
int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// ---- pure rules --------------------------------------------------------------------------------

std::optional<InstallerKind> installer_kind(std::string_view name) {
  const std::string lower = ascii_lowered(name);
  for (const KindSuffix& k : installer_kinds) {
    if (lower.size() >= k.suffix.size() && lower.compare(lower.size() - k.suffix.size(), k.suffix.size(), k.suffix) == 0)
      return k.kind;
  }
  return std::nullopt;
}

Outcome<std::string> sanitise_installer_name(std::string_view filename) {
  const std::size_t cut = filename.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  std::string name;
  name.reserve(last.size());
  for (char c : last)
    if (kept_in_name(c)) name.push_back(c);
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    name.clear();
  } else {
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
  }
  if (name.empty() || name.size() > longest_name) return Outcome<std::string>::fail(std::string(bad_name_text));
  if (!installer_kind(name)) return Outcome<std::string>::fail(std::string(unsupported_kind_text));
  return Outcome<std::string>::ok(std::move(name));
}

bool decode_base64_exact_into(std::string_view data, std::string& out) {
  out.resize((data.size() / 4) * 3 + 3);
  char* w = out.data();
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : data) {
    const Step step = exact_step(static_cast<unsigned char>(ch), acc, bits, w);
    if (step == Step::End) break;
    if (step == Step::Bad) {
      out.clear();
      return false;
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

// Whole groups of four values, the usual content of a chunk, go through the group tables; whenever a
// group holds anything else (a blank, the "=", a bad byte, or the bit buffer is between groups), the
// exact rules take over byte by byte until the bit buffer is empty again. Both give the same bytes:
// four values are exactly three bytes with nothing pending.
bool decode_base64_into(std::string_view data, std::string& out) {
  out.resize((data.size() / 4) * 3 + 3);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* const end = p + data.size();
  char* w = out.data();
  std::uint32_t acc = 0;
  int bits = 0;
  for (;;) {
    if (bits == 0) {
#ifdef ZIVEK_BLOCK_DECODER
      if (end - p >= 32 && has_avx2()) decode_blocks_avx2(p, end, w);
#endif
      while (end - p >= 8) {
        const std::uint32_t a = group_bits(p);
        const std::uint32_t b = group_bits(p + 4);
        if ((a | b) & unusual) break;
        w = put_group(put_group(w, a), b);
        p += 8;
      }
      while (end - p >= 4) {
        const std::uint32_t a = group_bits(p);
        if (a & unusual) break;
        w = put_group(w, a);
        p += 4;
      }
    }
    if (p == end) break;
    const Step step = exact_step(*p++, acc, bits, w);
    if (step == Step::End) break;
    if (step == Step::Bad) {
      out.clear();
      return false;
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

std::optional<std::string> decode_base64(std::string_view data) {
  std::string out;
  if (!decode_base64_into(data, out)) return std::nullopt;
  return out;
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent > 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

std::string progress_json(std::uint64_t received, std::uint64_t total, std::int32_t percent) {
  return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
         ",\"percent\":" + std::to_string(percent) + "}";
}

std::filesystem::path download_folder_for(const char* tmpdir) {
  const std::filesystem::path base = tmpdir != nullptr ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
  return base / "zivek-update";
}

std::filesystem::path download_folder() { return download_folder_for(std::getenv("TMPDIR")); }

// ---- the download ------------------------------------------------------------------------------

Outcome<std::string> begin(std::string_view filename, std::optional<std::uint64_t> total,
                           const std::filesystem::path& folder, SlotRef slot) {
  auto name = sanitise_installer_name(filename);
  if (!name) return Outcome<std::string>::fail(name.error);

  if (const int err = make_folder(folder); err != 0) return Outcome<std::string>::fail(os_error_text(err));
  int err = 0;
  Fd dir = open_folder(folder, err);
  if (!dir.valid()) return Outcome<std::string>::fail(os_error_text(err));

  // The file is always a new one of ours (created exclusively): no one else can hold it open or have
  // linked it, and an earlier download of the same name is emptied by being replaced.
  if (const int e = clear_name(dir.get(), *name.value); e != 0) return Outcome<std::string>::fail(os_error_text(e));
  Fd file(::openat(dir.get(), name.value->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return Outcome<std::string>::fail(os_error_text(errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Outcome<std::string>::fail(os_error_text(errno));
  if (const int e = file.close_now(); e != 0) return Outcome<std::string>::fail(os_error_text(e));

  std::filesystem::path path = folder / *name.value;
  std::string answer = utf8_lossy(path.string());
  {
    std::lock_guard lock(slot.mutex);
    slot.path = std::move(path);
    slot.total = total.value_or(0);
    slot.received = 0;
    slot.identity = identity_of(st);
  }
  return Outcome<std::string>::ok(std::move(answer));
}

Outcome<ChunkFigures> append_chunk(std::string_view data, SlotRef slot) {
  auto bytes = decode_base64(data);
  if (!bytes) return Outcome<ChunkFigures>::fail(std::string(bad_base64_text));

  std::lock_guard lock(slot.mutex);
  if (!slot.path) return Outcome<ChunkFigures>::fail(std::string(no_download_text));
  int err = 0;
  Fd file = open_download_for_append(*slot.path, slot.identity, err);
  if (!file.valid()) return Outcome<ChunkFigures>::fail(os_error_text(err));
  if (const int e = write_all(file.get(), *bytes); e != 0) return Outcome<ChunkFigures>::fail(os_error_text(e));
  // A failed close can mean the bytes never reached the disk: not counted, like a failed write.
  if (const int e = file.close_now(); e != 0) return Outcome<ChunkFigures>::fail(os_error_text(e));
  slot.received += bytes->size();
  return Outcome<ChunkFigures>::ok(ChunkFigures{slot.received, slot.total});
}

Outcome<Started> install(SlotRef slot) {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  FileIdentity identity;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.path) return Outcome<Started>::fail(std::string(no_download_text));
    path = *slot.path;
    total = slot.total;
    received = slot.received;
    identity = slot.identity;
  }

  // What is started must be the very file that begin created and the chunks filled: in our own
  // folder, ours, not a link, and exactly as long as what was written.
  const auto incomplete = [] { return Outcome<Started>::fail(std::string(incomplete_text)); };
  int err = 0;
  Fd dir = open_folder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path(), err);
  if (!dir.valid()) return incomplete();
  Fd file(::openat(dir.get(), path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return incomplete();
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !ours_and_regular(st) || !closed_to_others(st) ||
      !(identity_of(st) == identity) || st.st_size == 0 || static_cast<std::uint64_t>(st.st_size) != received)
    return incomplete();
  if (total != 0 && total != received) return Outcome<Started>::fail(std::string(size_mismatch_text));

  const std::string shown = utf8_lossy(path.string());
  const InstallerKind kind = installer_kind(utf8_lossy(path.filename().string())).value_or(InstallerKind::Opener);
  std::vector<std::string> args;
  bool search = false;
  switch (kind) {
    case InstallerKind::Windows:
      args = {path.string(), "/S", "/UPDATE", "/R"};
      break;
    case InstallerKind::AppImage:
      (void)::fchmod(file.get(), 0755);  // a failure shows when it is started
      args = {path.string()};
      break;
    case InstallerKind::Opener:
      args = {"xdg-open", path.string()};
      search = true;
      break;
  }
  file.close_now();
  dir.close_now();

  pid_t pid = 0;
  // Nothing of ours but the standard streams reaches the installer; its output goes to /dev/null.
  if (const int e = spawn_clean(args, SpawnOptions{.search_path = search, .quiet = true}, pid); e != 0)
    return Outcome<Started>::fail(std::string(start_failed_prefix) + os_error_text(e));
  return Outcome<Started>::ok(Started{shown, pid});
}

}  // namespace zivek::updater

// Device credentials: the checks, the reader of device.json, the exact
// written bytes, the modes of what a save creates, and saves that fail. Also
// built for Windows, where the saves go through the Windows file calls.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "shell/windows/text.h"
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "build_config.h"
#include "device/creds.h"
#include "app/app_config.h"
#include "shell/config.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
namespace shell = veltrana::shell;
using veltrana::device::Creds;
using veltrana::device::creds_path;
using veltrana::device::load_creds;
using veltrana::device::remove_creds_file;
using veltrana::device::save_creds;
using veltrana::device::validate_creds;

namespace {

const std::string kOrigin = veltrana::app::app_config().service_origin;
// kDevice is lower-case and hyphenated, with a 4 opening its third group and a 9 opening its
// fourth; the identifier rows below vary each of these features in turn.
const std::string kDevice = "0f8e6c2a-5b1d-4c3e-9a7f-2d4b6e8f0a1c";
const std::string kSecret = "s3cr3t_Secret-0123456789abcdef";

// Reads the whole file in binary mode, so that comparisons against exact expected bytes see no
// newline translation on Windows.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Truncates before writing. operator<< on a std::string writes all size() characters, so the rows
// with an embedded NUL reach the file whole.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}
#ifdef _WIN32
// Files and folders take the access list of the folder they are made in.
unsigned mode_of(const fs::path&) { return 0; }
// On Windows, mode_of always returns 0, so every mode check compares 0 with 0 and passes.
constexpr unsigned kPrivateFile = 0, kPrivateDir = 0;
// The expected failure texts are the system's own messages, which the save is expected to pass
// through unchanged.
const std::string kIsADirectory = veltrana::shell::windows::system_text(ERROR_ACCESS_DENIED);
const std::string kNotADirectory = veltrana::shell::windows::system_text(ERROR_DIRECTORY);
#else
// A failed stat is reported with the path, but the zeroed struct still gives 0, so the caller's
// comparison fails as well.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits that st_mode also carries.
  return st.st_mode & 07777;
}
// 0600 allows the owner to read and write only; 0700 allows the owner to read, write and search
// only.
constexpr unsigned kPrivateFile = 0600, kPrivateDir = 0700;
const std::string kIsADirectory = "Is a directory";
const std::string kNotADirectory = "Not a directory";
#endif

// Each test gets a fresh root, which TearDown removes whole. SetUp does not create `data` or its
// "share" parent, so a save must create both.
class CredsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir("creds-test");
    data = root / "share" / "ar.example.app";
  }
  void TearDown() override { fs::remove_all(root); }

  // Builds an App whose only data directory is `dir`. Passing a std::unexpected gives an App with
  // no data directory, and its text is the one the failure tests expect back.
  shell::App make_app(shell::Result<fs::path> dir) {
    shell::Dirs dirs;
    dirs.data = std::move(dir);
    return shell::App(veltrana::app::app_config(), runtime, std::move(dirs), {});
  }
  // app() reads `data` at call time, so a test may point `data` elsewhere before calling it.
  shell::App app() { return make_app(data); }

  fs::path root, data;
  shell::Runtime runtime{1, 1};
};

TEST(ValidateCreds, TableOfCases) {
  // These are white-space characters outside ASCII; the rows below expect them to be trimmed from
  // the ends of the base like ASCII spaces.
  const std::string nbsp = "\u00A0", ideographic = "\u3000", line_sep = "\u2028";
  struct Row {
    std::string base, device, secret;
    std::string error;  // empty: accepted
  };
  const std::string ok;
  // The exact texts validate_creds returns; any change in their wording breaks the comparisons.
  const std::string server = "Servidor no permitido";
  const std::string ident = "Identificador de dispositivo inválido";
  const std::string secret = "Secreto de dispositivo inválido";
  // Example of trimming: "  \t" + kOrigin + "/\r\n" loses its white space, then its trailing
  // slash, and leaves kOrigin. The "http"/"HTTPS" rows assume kOrigin begins with five scheme
  // letters, since substr(5) drops exactly those.
  const Row rows[] = {
      {kOrigin, kDevice, kSecret, ok},
      {kOrigin + "///", kDevice, kSecret, ok},
      {"  \t" + kOrigin + "/\r\n", kDevice, kSecret, ok},
      {nbsp + kOrigin + ideographic, kDevice, kSecret, ok},
      {line_sep + kOrigin + "/" + nbsp, kDevice, kSecret, ok},
      // White space inside the slashes is not trimmed twice.
      {kOrigin + "/ /", kDevice, kSecret, server},
      {"\u200B" + kOrigin, kDevice, kSecret, server},  // zero-width space: not white space
      {kOrigin + "/app", kDevice, kSecret, server},
      {kOrigin + ":443", kDevice, kSecret, server},
      {"http" + kOrigin.substr(5), kDevice, kSecret, server},
      {"HTTPS" + kOrigin.substr(5), kDevice, kSecret, server},
      {"", kDevice, kSecret, server},
      {"///", kDevice, kSecret, server},
      // Order of the checks: the first failure decides.
      {kOrigin + "/x", "nope", "", server},
      {kOrigin, "nope", "", ident},
      // Identifiers.
      {kOrigin, "0F8E6C2A-5B1D-4C3E-9A7F-2D4B6E8F0A1C", kSecret, ident},
      {kOrigin, "0f8e6c2a-5b1d-1c3e-9a7f-2d4b6e8f0a1c", kSecret, ident},
      {kOrigin, "0f8e6c2a-5b1d-4c3e-ca7f-2d4b6e8f0a1c", kSecret, ident},
      {kOrigin, "0f8e6c2a-5b1d-4c3e-fa7f-2d4b6e8f0a1c", kSecret, ident},
      {kOrigin, "0fb93262f7eaabc0067af9969b02df6f", kSecret, ident},
      {kOrigin, "{0f8e6c2a-5b1d-4c3e-9a7f-2d4b6e8f0a1c}", kSecret, ident},
      {kOrigin, "0f8e6c2a-5b1d-4c3e-9a7f-2d4b6e8f0a1g", kSecret, ident},
      {kOrigin, "0f8e6c2a-5b1d-4c3e-ba7f-2d4b6e8f0a1c", kSecret, ok},
      // Secrets.
      {kOrigin, kDevice, std::string(15, 'a'), secret},
      {kOrigin, kDevice, std::string(16, 'a'), ok},
      {kOrigin, kDevice, std::string(256, 'Z'), ok},
      {kOrigin, kDevice, std::string(257, 'Z'), secret},
      {kOrigin, kDevice, "", secret},
      {kOrigin, kDevice, "abcdefghijklmno=", secret},
      {kOrigin, kDevice, "abcdefghijklmno+", secret},
      {kOrigin, kDevice, "abcdefghijklmno/", secret},
      {kOrigin, kDevice, "abcdefgh ijklmno", secret},
      {kOrigin, kDevice, "abcdefghijklmnoñ", secret},
  };
  for (const Row& row : rows) {
    // Each row is checked alone against the same configuration. A row is accepted only if the
    // base, the device and the secret all pass.
    auto got = validate_creds(veltrana::app::app_config(), row.base, row.device, row.secret);
    SCOPED_TRACE("base=[" + row.base + "] device=[" + row.device + "] secret=[" + row.secret + "]");
    if (row.error.empty()) {
      // The streamed error() is evaluated only when the assertion fails, that is, only when the
      // result holds an error. The ASSERT ends the whole test at the first bad row.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->base, kOrigin);  // the constant, not the text given
      EXPECT_EQ(got->device, row.device);
      EXPECT_EQ(got->secret, row.secret);
    } else {
      // This must be an ASSERT: error() may be read only when the expected holds no value.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), row.error);
    }
  }
}

TEST_F(CredsFile, LoadAcceptsTheReadFormsAndDeletesWhatCannotBeUsed) {
  // The compact valid object; the corruption rows append to it or prefix it.
  const std::string good = "{\"base\":\"" + kOrigin + "\",\"device\":\"" + kDevice + "\",\"secret\":\"" + kSecret +
                           "\"}";
  struct Row {
    std::string name, bytes;
    bool accepted;
  };
  // The accepted forms are an object whose members may come in any order and may include extras,
  // and an array of exactly three strings in the order base, device, secret. The rejected rows
  // cover wrong framing, wrong member counts or types, and contents that validation refuses.
  const Row rows[] = {
      {"written form",
       "{\n  \"base\": \"" + kOrigin + "\",\n  \"device\": \"" + kDevice + "\",\n  \"secret\": \"" + kSecret + "\"\n}",
       true},
      {"other order, extra member, white space after",
       "{\"secret\":\"" + kSecret + "\",\"x\":[1,{\"y\":null}],\"device\":\"" + kDevice + "\",\"base\":\"" + kOrigin +
           "\"} \n\t",
       true},
      {"array of three", "[\"" + kOrigin + "\",\"" + kDevice + "\",\"" + kSecret + "\"]", true},
      {"base with trailing slash",
       "{\"base\":\"" + kOrigin + "/\",\"device\":\"" + kDevice + "\",\"secret\":\"" + kSecret + "\"}", true},
      {"empty", "", false},
      {"not JSON", "base=x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + good, false},
      {"trailing text", good + " x", false},
      {"two objects", good + good, false},
      {"NUL then text", good + std::string(1, '\0') + "x", false},
      {"NUL right after the value", good + std::string(1, '\0'), false},
      {"missing member", "{\"base\":\"" + kOrigin + "\",\"device\":\"" + kDevice + "\"}", false},
      {"member twice",
       "{\"base\":\"" + kOrigin + "\",\"device\":\"" + kDevice + "\",\"secret\":\"" + kSecret + "\",\"secret\":\"" +
           kSecret + "\"}",
       false},
      {"null value", "{\"base\":\"" + kOrigin + "\",\"device\":null,\"secret\":\"" + kSecret + "\"}", false},
      {"number value", "{\"base\":\"" + kOrigin + "\",\"device\":5,\"secret\":\"" + kSecret + "\"}", false},
      {"array of two", "[\"" + kOrigin + "\",\"" + kDevice + "\"]", false},
      {"array of four", "[\"" + kOrigin + "\",\"" + kDevice + "\",\"" + kSecret + "\",\"x\"]", false},
      {"a text alone", "\"" + kOrigin + "\"", false},
      {"upper-case identifier",
       "{\"base\":\"" + kOrigin +
           "\",\"device\":\"0F8E6C2A-5B1D-4C3E-9A7F-2D4B6E8F0A1C\","
           "\"secret\":\"" +
           kSecret + "\"}",
       false},
      {"other server",
       "{\"base\":\"https://example.com\",\"device\":\"" + kDevice + "\",\"secret\":\"" + kSecret + "\"}", false},
  };
  // The directory is created by hand, because this test writes the file directly instead of saving
  // it.
  fs::create_directories(data);
  const fs::path file = data / "device.json";
  // One App serves every row. A rejected row deletes the file, and the next row's write recreates
  // it.
  auto a = app();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(file, row.bytes);
    auto creds = load_creds(a);
    if (row.accepted) {
      ASSERT_TRUE(creds.has_value());
      // The trailing-slash row still yields kOrigin, so the loaded base goes through the same
      // normalisation as validate_creds.
      EXPECT_EQ(*creds, (Creds{kOrigin, kDevice, kSecret}));
      EXPECT_EQ(read(file), row.bytes);  // never rewritten
    } else {
      EXPECT_FALSE(creds.has_value());
      // Content that cannot be used is deleted, unlike the unreadable entry in the next test.
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST_F(CredsFile, LoadLeavesAnUnreadableFileAlone) {
  auto a = app();
  // Neither the directory nor the file exists, and the load reports no credentials.
  EXPECT_FALSE(load_creds(a).has_value());       // no file, no directory
  fs::create_directories(data / "device.json");  // cannot be read as a file
  EXPECT_FALSE(load_creds(a).has_value());
  // A directory standing at the file's path is left in place, not deleted.
  EXPECT_TRUE(fs::is_directory(data / "device.json"));
  // An App with no data directory also yields no credentials.
  EXPECT_FALSE(load_creds(make_app(std::unexpected("sin datos"))).has_value());
}

TEST_F(CredsFile, SaveWritesTheExactFormPrivatelyAndReplaces) {
  auto a = app();
  ASSERT_TRUE(save_creds(a, {kOrigin, kDevice, kSecret}).has_value());
  const fs::path file = data / "device.json";
  // The written form has a two-space indent, members in the order base, device, secret, and no
  // trailing newline.
  EXPECT_EQ(read(file), "{\n  \"base\": \"" + kOrigin + "\",\n  \"device\": \"" + kDevice + "\",\n  \"secret\": \"" +
                            kSecret + "\"\n}");
  EXPECT_EQ(mode_of(file), kPrivateFile);
  EXPECT_EQ(mode_of(data), kPrivateDir);                // created by the save
  EXPECT_EQ(mode_of(data.parent_path()), kPrivateDir);  // and its missing parent
  // The save goes through device.json.tmp, which must not remain afterwards.
  EXPECT_FALSE(fs::exists(data / "device.json.tmp"));

  // A leftover temporary file with a looser mode does not pass it on.
  write(data / "device.json.tmp", "old");
  // The leftover temporary file is made readable by everyone, which is looser than the private
  // file mode.
  fs::permissions(data / "device.json.tmp", fs::perms(0644));
  const std::string other = "1b2c3d4e-aaaa-4bbb-8ccc-0123456789ab";
  // A second save with another device and a 16-character secret, the shortest accepted, replaces
  // the existing file.
  ASSERT_TRUE(save_creds(a, {kOrigin, other, std::string(16, 'x')}).has_value());
  EXPECT_EQ(read(file), "{\n  \"base\": \"" + kOrigin + "\",\n  \"device\": \"" + other +
                            "\",\n  \"secret\": \"xxxxxxxxxxxxxxxx\"\n}");
  EXPECT_EQ(mode_of(file), kPrivateFile);
  // The replaced file loads back with the new device.
  auto loaded = load_creds(a);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->device, other);
}

// Each of the three failures must return the expected error text.
TEST_F(CredsFile, FailedSaveLeavesTheOldFileAndGivesTheSystemText) {
  auto a = app();
  ASSERT_TRUE(save_creds(a, {kOrigin, kDevice, kSecret}).has_value());
  const std::string before = read(data / "device.json");

  // The temporary file cannot be created: it is a directory.
  fs::create_directories(data / "device.json.tmp" / "x");
  // The temporary path is a non-empty directory, so creating the file fails and the first, valid
  // file must stay byte for byte.
  auto failed = save_creds(a, {kOrigin, "1b2c3d4e-aaaa-4bbb-8ccc-0123456789ab", kSecret});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kIsADirectory);
  EXPECT_EQ(read(data / "device.json"), before);
  // The directory is cleared so that it does not affect the next case.
  fs::remove_all(data / "device.json.tmp");

  // The data directory cannot be created: a file stands in its way.
  fs::remove_all(data);
  // The data path is now a regular file, so the path to device.json beneath it is not a directory.
  write(data, "not a directory");
  failed = save_creds(a, {kOrigin, kDevice, kSecret});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kNotADirectory);

  // No data directory at all: the shell's text.
  failed = save_creds(make_app(std::unexpected("sin directorio de datos")), {kOrigin, kDevice, kSecret});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "sin directorio de datos");
}

// A user name or folder outside ASCII: the path reaches the system intact
// (as UTF-16 on Windows), and the file is found under its real name.
TEST_F(CredsFile, SaveAndLoadUnderANonAsciiFolder) {
  // `data` is reassigned before app() reads it. Neither this folder nor its parents exist yet, so
  // the save creates them.
  data = root / fs::path(u8"Ñandú ☂ 𝄞") / "ar.example.app";
  auto a = app();
  ASSERT_TRUE(save_creds(a, {kOrigin, kDevice, kSecret}).has_value());
  EXPECT_TRUE(fs::is_regular_file(data / "device.json"));
  EXPECT_FALSE(fs::exists(data / "device.json.tmp"));
  auto loaded = load_creds(a);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->secret, kSecret);
  // remove_creds_file reports nothing, so only the file's absence is checked.
  remove_creds_file(a);
  EXPECT_FALSE(fs::exists(data / "device.json"));
}

TEST_F(CredsFile, RemoveDeletesAndIgnoresEverything) {
  auto a = app();
  // Removing with neither the file nor its directory present, and removing with no data directory
  // at all, must not fail.
  remove_creds_file(a);  // no file, no directory
  remove_creds_file(make_app(std::unexpected("x")));
  ASSERT_TRUE(save_creds(a, {kOrigin, kDevice, kSecret}).has_value());
  // creds_path names the exact file the save wrote.
  ASSERT_EQ(creds_path(a).value(), data / "device.json");
  remove_creds_file(a);
  EXPECT_FALSE(fs::exists(data / "device.json"));
}

}  // namespace

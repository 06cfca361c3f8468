// temp_dir.h: a scratch directory for one test, and whole-file reads and
// writes, for the tests that work on real files.
//
// Portable (std::filesystem; the process id from the Windows or the posix
// service), so that the same tests run natively and cross-built under Wine.
// Touches only the directory it is given or makes.
#ifndef ORBIVANE_TESTS_SUPPORT_TEMP_DIR_H_
#define ORBIVANE_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tempdir {

// This process's id; temporary directories carry it, so that runs of
// several builds at once do not meet.
long ProcessId();

// <temp>/orbivane-<tag>-<process id>-<running test's name>, removed first if
// it is left over from an earlier run (it is not created).
std::filesystem::path ForCurrentTest(const std::string& tag);

// Removes `root` and everything below it, read-only entries included; quiet
// when it does not exist.
void Remove(const std::filesystem::path& root);

// The whole file (empty when it cannot be read).
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

// Creates or replaces the file with exactly these bytes.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::filesystem::path& path, const std::string& text);

// Every entry below `dir`, relative, as UTF-8 (on Linux the name's bytes),
// with forward slashes, sorted; none when `dir` does not exist.
std::vector<std::string> Tree(const std::filesystem::path& dir);

}  // namespace tempdir

#endif  // ORBIVANE_TESTS_SUPPORT_TEMP_DIR_H_

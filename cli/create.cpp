// create.cpp: `orbicab create` (create.h): the walk over
// the PATHs that gathers the files with their stored names, dates and
// attributes, the grouping into folders, and the writing of the cabinets.
//
// Reads the files and directories it is given, and writes only the output
// cabinets, each through a temporary file beside it (writer/front_end.h),
// and the writer's temporary file for blocks that wait.  The names, sizes
// and the format's limits are checked before a file is read; the files are
// read in pieces while they are compressed, so memory does not grow with
// the input; a failure on the way leaves no output behind.
#include "cli/create.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "archive/host_file.h"
#include "archive/names.h"
#include "archive/shown_text.h"
#include "cli/options.h"
#include "cli/orbicab.h"
#include "cli/progress.h"
#include "writer/cab_writer.h"
#include "writer/front_end.h"

namespace orbicab {
namespace {

namespace fs = std::filesystem;

// A problem with the input or the output: reported, nothing written.
struct CreateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One line of create on standard error: names and paths in it may hold
// anything a file system allows, so control characters and bytes that are
// not UTF-8 are escaped as list and extract escape them.
void Say(std::ostream& err, const std::string& text) {
  err << "orbicab: " << ShownText(text) << "\n";
}

// ---- Gathering the files -------------------------------------------------------------------

struct Input {
  // The path the file is opened by, with the -C directory already joined on. It can differ from
  // the stored name below.
  fs::path source;
  std::string name;  // as stored, UTF-8
  int64_t size = 0;
  int64_t modified = 0;  // seconds since 1970, UTC
  bool readOnly = false;
};

struct FileFacts {
  bool regular = false, directory = false;
  int64_t size = 0, modified = 0;
  bool readOnly = false;
};

// The facts of `path`, links followed.  False with errno when it cannot be
// examined.
bool Examine(const fs::path& path, FileFacts& facts) {
#ifdef _WIN32
  // The runtime's stat refuses a directory named with a trailing separator.
  fs::path name = path;
  while (!name.has_filename() && name.has_relative_path()) name = name.parent_path();
  struct _stat64 info;  // 64-bit times: dates after 2038
  if (_wstat64(name.c_str(), &info) != 0) return false;
  facts.readOnly = (info.st_mode & _S_IWRITE) == 0;
#else
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  // Only the owner's write bit counts here; the bits for the group and for others have no effect
  // on the stored attribute.
  facts.readOnly = (info.st_mode & S_IWUSR) == 0;
#endif
  facts.regular = S_ISREG(info.st_mode);
  facts.directory = S_ISDIR(info.st_mode);
  facts.size = info.st_size;
  facts.modified = info.st_mtime;
  return true;
}

// Decodes each sequence in full instead of checking only its shape, so overlong forms, surrogates
// and codes above 0x10FFFF are refused too. An empty string is valid.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4
    // is 14, so three. A continuation byte in lead position, 0x80 to 0xBF, matches none of them
    // and gives 0.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > s.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // The smallest code that needs each length, indexed by that length. The bytes C0 AF decode to
    // 0x2F, which is below 0x80 and so is refused as overlong.
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

class Gatherer {
 public:
  Gatherer(const CreateOptions& options, std::ostream& err) : options_(options), err_(err) {
    fs::path out(options.output);
    // A bare output name has an empty parent path. It becomes "." so that IsOutput has a real
    // directory to compare with.
    outputDirectory_ = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    outputStem_ = PathText(out.stem());
    outputExtension_ = PathText(out.extension());
    outputName_ = PathText(out.filename());
  }

  std::vector<Input> Gather() {
    for (const std::string& argument : options_.paths) {
      fs::path given(argument);
      fs::path source =
          given.is_absolute() || options_.base.empty() ? given : options_.base / given;
      std::string name;
      for (const fs::path& part : given.relative_path()) {
        std::string text = PathText(part);
        if (text.empty() || text == ".") continue;
        RefuseBackslash(source, text);
        name += (name.empty() ? "" : "\\") + text;
      }
      FileFacts facts;
      if (!Examine(source, facts))
        throw CreateError("cannot open '" + PathText(source) + "': " + strerror(errno));
      if (facts.directory) {
        if (Walk(source, name) == 0 && !name.empty()) ++emptyDirectories_;
      } else if (facts.regular) {
        Add(source, name, facts);
      } else {
        throw CreateError("'" + PathText(source) + "' is not a file or a directory");
      }
    }
    if (emptyDirectories_ != 0) {
      Warn(std::to_string(emptyDirectories_) +
           (emptyDirectories_ == 1 ? " directory holds no file and is"
                                   : " directories hold no file and are") +
           " left out (a cabinet holds files only)");
    }
    if (inputs_.empty()) throw CreateError("no file to pack: the paths given hold no file");
    return std::move(inputs_);
  }

 private:
  // Backslashes separate the directories of a stored name, so a host name
  // holding one would come out of the cabinet as a directory and a file.
  static void RefuseBackslash(const fs::path& source, const std::string& component) {
    if (component.find('\\') != std::string::npos)
      throw CreateError("the name of '" + PathText(source) +
                        "' holds a backslash, which would make a directory on extraction; "
                        "rename it");
  }

  // Walks `directory`; returns how many files it packs below it.  A
  // directory below it that holds no file is counted as empty.
  size_t Walk(const fs::path& directory, const std::string& prefix) {
    const size_t before = inputs_.size();
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    if (ec) throw CreateError("cannot read '" + PathText(directory) + "': " + ec.message());
    // Byte order of the names, whatever order the system lists them in.
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
      return PathText(a.filename()) < PathText(b.filename());
    });
    for (const fs::path& entry : entries) {
      std::string leaf = PathText(entry.filename());
      std::string name = prefix.empty() ? leaf : prefix + "\\" + leaf;
      bool link = fs::is_symlink(fs::symlink_status(entry, ec));
      FileFacts facts;
      if (!Examine(entry, facts)) {
        if (link) {
          Warn("'" + PathText(entry) + "' is a link to nothing; left out");
          continue;
        }
        throw CreateError("cannot open '" + PathText(entry) + "': " + strerror(errno));
      }
      if (facts.directory && link) {
        // Links to directories could lead round in a circle.
        Warn("'" + PathText(entry) + "' is a link to a directory; left out");
      } else if (facts.directory) {
        RefuseBackslash(entry, leaf);
        if (Walk(entry, name) == 0) ++emptyDirectories_;
      } else if (facts.regular) {
        if (IsOutput(entry)) continue;
        RefuseBackslash(entry, leaf);
        Add(entry, name, facts);
      } else {
        Warn("'" + PathText(entry) + "' is not a file or a directory; left out");
      }
    }
    return inputs_.size() - before;
  }

  void Add(const fs::path& source, const std::string& name, const FileFacts& facts) {
    if (name.empty() || name.size() > 255)
      throw CreateError("the name of '" + PathText(source) + "' must have 1 to 255 bytes, not " +
                        std::to_string(name.size()));
    if (!ValidUtf8(name))
      throw CreateError("the name of '" + PathText(source) + "' is not valid UTF-8");
    if (!NameStaysInside(name))
      throw CreateError("the name '" + SlashedName(name) +
                        "' would not be extracted below a directory");
    if (!names_.insert(name).second)
      throw CreateError("'" + SlashedName(name) + "' is given twice");
    if (facts.size > 0xFFFFFFFFll)
      throw CreateError("'" + PathText(source) + "' is larger than a cabinet can hold (4 GiB)");
    inputs_.push_back(Input{source, name, facts.size, facts.modified, facts.readOnly});
  }

  // The cabinets being written are never packed into themselves (an old one
  // in a tree being packed, say).
  bool IsOutput(const fs::path& entry) const {
    std::string leaf = PathText(entry.filename());
    bool candidate = false;
    if (options_.split == 0) {
      candidate = leaf == outputName_;
    } else if (leaf.size() > outputStem_.size() + outputExtension_.size() &&
               leaf.compare(0, outputStem_.size(), outputStem_) == 0 &&
               leaf.compare(leaf.size() - outputExtension_.size(), std::string::npos,
                            outputExtension_) == 0) {
      // What remains between stem and extension must be all digits. For the output "set.cab", the
      // entry "set12.cab" leaves "12" and is a candidate, while "set-old.cab" leaves "-old" and is
      // not.
      std::string number = leaf.substr(outputStem_.size(),
                                       leaf.size() - outputStem_.size() - outputExtension_.size());
      candidate =
          std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    std::error_code ec;
    // The directories are compared as file system objects, so different spellings of one directory
    // match. The name test comes first and spares most entries this lookup; if the comparison
    // fails, the entry counts as an ordinary input.
    return candidate && fs::equivalent(entry.parent_path(), outputDirectory_, ec);
  }

  void Warn(const std::string& text) { Say(err_, "warning: " + text); }

  const CreateOptions& options_;
  std::ostream& err_;
  fs::path outputDirectory_;
  std::string outputStem_, outputExtension_, outputName_;
  std::vector<Input> inputs_;
  std::set<std::string> names_;
  size_t emptyDirectories_ = 0;
};

// ---- Folders and the cabinets --------------------------------------------------------------

bool IsAscii(const std::string& s) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without
  // the cast.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The same files, names, sizes and dates give the same set identifier.
uint16_t SetIdOf(const std::vector<cabwriter::FolderEntry>& folders) {
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 16777619u;
  };
  for (const auto& folder : folders) {
    for (const auto& file : folder.files) {
      for (char c : file.name) mix(static_cast<unsigned char>(c), 1);
      mix(file.Size(), 8);
      mix(file.date | (uint32_t{file.time} << 16), 4);
    }
  }
  return static_cast<uint16_t>(hash ^ (hash >> 16));
}

// Runs the tasks on up to `jobs` threads, each taking the next task not yet
// taken; passes on the first exception a task threw, after all have ended.
void RunOnThreads(std::vector<std::function<void()>>& tasks, unsigned jobs) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::exception_ptr failure;
  auto work = [&] {
    // The atomic increment hands each index to exactly one thread. A thread stops when the index
    // it draws lies past the end.
    for (size_t i; (i = next++) < tasks.size();) {
      try {
        // An exception that left a thread's function would end the program, so it is caught here.
        // The other tasks still run, and the one kept is the first caught in time, not the first
        // in task order.
        tasks[i]();
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  size_t count = std::min<size_t>(jobs, tasks.size());
  // The calling thread works too, so the count starts at 1: four jobs and ten tasks start three
  // threads. With no tasks none is started.
  for (size_t t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

unsigned JobsFor(const CreateOptions& options) {
  if (options.jobs != 0) return options.jobs;
  unsigned available = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown, which the lower bound turns into
  // one thread. The upper bound does not touch an explicit -j.
  return std::clamp(available, 1u, 16u);
}

// The folders with their files' entries; the files are read only while
// their folders are encoded.
std::vector<cabwriter::FolderEntry> MakeFolders(const std::vector<Input>& inputs,
                                                const CreateOptions& options, std::ostream& err) {
  std::vector<cabwriter::FolderEntry> folders;
  uint64_t inFolder = 0;
  for (const Input& input : inputs) {
    uint64_t size = static_cast<uint64_t>(input.size);
    if (folders.empty() ||
        (options.folderSize != 0 && inFolder != 0 && inFolder + size > options.folderSize)) {
      folders.push_back(cabwriter::FolderEntry{options.method, {}, {}});
      inFolder = 0;
    }
    cabwriter::FileEntry file;
    file.name = input.name;
    file.attribs =
        static_cast<uint16_t>((input.readOnly ? 0x01 : 0x20) | (IsAscii(input.name) ? 0 : 0x80));
    if (!cabwriter::DosStampFromSeconds(cabwriter::LocalWallClockAt(input.modified), file.date,
                                        file.time)) {
      Say(err, "warning: the time of '" + SlashedName(input.name) +
                   "' lies outside 1980 to 2107; the nearest time the format holds is stored");
    }
    file.source = cabwriter::HostFileSource(input.source, size);
    file.size = size;
    inFolder += size;
    folders.back().files.push_back(std::move(file));
  }
  return folders;
}

// Readers position themselves in a cabinet with signed 32-bit offsets.
constexpr uint64_t kMaxCabinetBytes = 0x7FFFFFFF;

// A lone cabinet's size is known only once it is compressed; refusing
// input larger than a cabinet before reading it saves compressing it all
// only to find it does not fit.
void CheckLoneCabinet(const std::vector<Input>& inputs, const CreateOptions& options) {
  if (options.split != 0) return;
  uint64_t total = 0;
  for (const Input& input : inputs) total += static_cast<uint64_t>(input.size);
  if (total > kMaxCabinetBytes)
    throw CreateError(std::to_string(total) + " bytes of files are more than one cabinet holds (" +
                      std::to_string(kMaxCabinetBytes) +
                      " bytes); --split writes them as a set of cabinets");
}

// What helps with a limit of the format.
std::string LimitAdvice(const cabwriter::LimitError& e) {
  switch (e.limit) {
    case cabwriter::LimitError::FileSize:
      return "";
    case cabwriter::LimitError::MethodFolder:
      return "; folders of none, mszip and quantum hold up to 4 GiB";
    case cabwriter::LimitError::FolderSize:
      return "; a smaller --folder-size puts fewer files in each folder";
    case cabwriter::LimitError::FolderBlocks:
      return e.file.empty() ? "; a smaller --folder-size, or --split, helps"
                            : "; --split writes it over several cabinets";
    case cabwriter::LimitError::Files:
      return "; --split writes them as a set of cabinets";
    case cabwriter::LimitError::Folders:
      return "; a larger --folder-size makes fewer folders, or --split writes a set";
  }
  return "";
}

void WriteCabinets(const CreateOptions& options, std::vector<cabwriter::FolderEntry>& folders,
                   Progress& progress, std::ostream& err) {
  cabwriter::CabinetOptions cabinet;
  std::mutex progressMutex;
  // A warning clears the bar first (the next advance draws it again).
  cabinet.warning = [&err, &progress, &progressMutex](const std::string& text) {
    std::lock_guard<std::mutex> lock(progressMutex);
    progress.Finish();
    Say(err, "warning: " + text);
  };
  cabinet.setID = SetIdOf(folders);
  cabinet.progress = [&progress, &progressMutex](uint64_t bytes) {
    std::lock_guard<std::mutex> lock(progressMutex);
    progress.Advance(bytes);
  };
  unsigned jobs = JobsFor(options);
  if (jobs > 1) {
    cabinet.runTasks = [jobs](std::vector<std::function<void()>>& tasks) {
      RunOnThreads(tasks, jobs);
    };
  }
  cabwriter::SetNaming naming = cabwriter::SetNamingFor(options.output);
  if (options.split != 0) {
    cabinet.maxCabinetSize = static_cast<uint32_t>(options.split);
    cabinet.cabinetNamePattern = naming.pattern;
  }
  // Blocks that wait are kept beside the output, not in a directory that
  // may be held in memory.
  fs::path directory = fs::path(options.output).parent_path();
  cabinet.spillDirectory = PathText(directory.empty() ? fs::path(".") : directory);
  cabwriter::OutputFiles outputs([&](const std::string& name) {
    return options.split == 0 ? fs::path(options.output)
                              : fs::path(naming.directory) / PathFromUtf8(name);
  });
  try {
    cabwriter::WriteCabinets(folders, cabinet, outputs);
    outputs.Commit();
  } catch (const cabwriter::LimitError& e) {
    throw CreateError(std::string("cannot make the cabinet: ") + e.what() + LimitAdvice(e));
  } catch (const std::invalid_argument& e) {
    throw CreateError(std::string("cannot make the cabinet: ") + e.what());
  } catch (const std::runtime_error& e) {  // FileError among them
    throw CreateError(e.what());
  }
}

}  // namespace

int RunCreate(const CreateOptions& options, std::ostream& err, bool showProgress) {
  try {
    std::vector<Input> inputs = Gatherer(options, err).Gather();
    uint64_t total = 0;
    for (const Input& input : inputs) total += static_cast<uint64_t>(input.size);
    CheckLoneCabinet(inputs, options);
    std::vector<cabwriter::FolderEntry> folders = MakeFolders(inputs, options, err);
    std::vector<Input>().swap(inputs);  // the entries hold what is needed of them
    Progress progress(err, total, showProgress && !options.quiet, options.output);
    WriteCabinets(options, folders, progress, err);
    progress.Complete();
  } catch (const CreateError& e) {
    Say(err, e.what());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace orbicab

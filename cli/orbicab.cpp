// orbicab.cpp: the commands of orbicab (see orbicab.h): the command line,
// the walk over cabinet sets, listing, testing and extracting.
//
// Works only through the public decoder interface and its own callbacks
// (cabinet_io.h); writes only below the destination directory, or to the
// given output stream.
#include "cli/orbicab.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "cab/cab.h"
#include "cli/cabinet_io.h"
#include "cli/host_file.h"
#include "cli/names.h"
#include "cli/progress.h"
#include "cli/sinks.h"

namespace orbicab {

const char kVersionText[] = "orbicab 1.0 (Orbivane Setup)\n";

namespace {

constexpr char kUsage[] =
    "usage: orbicab list CABINET...\n"
    "       orbicab test CABINET...\n"
    "       orbicab extract [-d DIR] [-F PATTERN]... [-L] [-p] CABINET...\n"
    "       orbicab --help | --version\n";

constexpr char kHelp[] =
    "orbicab lists, tests and extracts cabinet files (.cab), including the\n"
    "cabinets carried inside other files such as setup programs.\n"
    "\n"
    "  orbicab list CABINET...      each cabinet's folders (compression method and\n"
    "                               window) and files (size, date, time, attributes\n"
    "                               R read-only H hidden S system A archive\n"
    "                               X run after extraction, and name)\n"
    "  orbicab test CABINET...      decode every file, checking every data block\n"
    "                               checksum, and write nothing\n"
    "  orbicab extract [options] CABINET...\n"
    "\n"
    "Options of extract (-F also works with list and test):\n"
    "  -d DIR       extract into DIR (created as needed; default: the current\n"
    "               directory); backslashes in names make subdirectories\n"
    "  -F PATTERN   only files whose name matches the shell pattern (* ? [...]);\n"
    "               may be given several times; case is ignored\n"
    "  -L           write the names in lowercase\n"
    "  -p           write the files' bytes to standard output instead\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Any cabinet of a set may be given: the next cabinets named in the headers\n"
    "are followed, looked for in the same directory without regard to case.\n"
    "Files are given the stored date and time (as local time) and, when\n"
    "stored so, made read-only.  Names that would leave DIR are refused.\n"
    "\n"
    "Exit status: 0 when everything was done, 1 when something failed, 2 for a\n"
    "wrong command line.\n";

enum class Command { kList, kTest, kExtract };

struct Options {
  Command command = Command::kList;
  std::filesystem::path directory;  // empty: the current directory
  std::vector<std::string> patterns;
  bool lowercase = false;
  bool toStdout = false;
  bool progress = false;
  std::vector<std::string> cabinets;
};

// ---- Listing -----------------------------------------------------------------

struct ListedFile {
  std::string name;  // UTF-8
  uint32_t size = 0;
  uint16_t date = 0, time = 0, attribs = 0, iFolder = 0;
  bool continuedFromPrevious = false;
};

struct Listing {
  bool opened = false;
  std::string nextCabinet, nextDisk, prevCabinet, prevDisk;
  std::vector<ListedFile> files;
};

int32_t ListNotifyUnguarded(int32_t kind, CabNotification* n) {
  Listing* listing = static_cast<Listing*>(n->userContext);
  switch (kind) {
    case CabNotifyCabinetOpened:
      if (!listing->opened) {
        listing->opened = true;
        listing->nextCabinet = n->text1 ? n->text1 : "";
        listing->nextDisk = n->text2 ? n->text2 : "";
      }
      return 0;
    case CabNotifyContinuedFile:
    case CabNotifyFileStart: {
      ListedFile file;
      file.name = CabNameToUtf8(n->text1 ? n->text1 : "", n->attribs);
      file.size = static_cast<uint32_t>(n->size);
      file.date = n->date;
      file.time = n->time;
      file.attribs = n->attribs;
      file.iFolder = n->iFolder;
      file.continuedFromPrevious = kind == CabNotifyContinuedFile;
      if (listing->prevCabinet.empty() && n->text2) listing->prevCabinet = n->text2;
      if (listing->prevDisk.empty() && n->text3) listing->prevDisk = n->text3;
      listing->files.push_back(std::move(file));
      return 0;  // skip: nothing is decoded for a listing
    }
    default:
      return 0;
  }
}

// Nothing may be thrown through the decoder (C code without exceptions).
int32_t ListNotify(int32_t kind, CabNotification* n) {
  try {
    return ListNotifyUnguarded(kind, n);
  } catch (const std::exception&) {
    return -1;
  }
}

std::string DateText(uint16_t date, uint16_t time) {
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
           (date >> 5) & 0x0Fu, date & 0x1Fu, static_cast<unsigned>(time >> 11),
           (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
  return text;
}

std::string AttribText(uint16_t attribs) {
  std::string text = "-----";
  if (attribs & 0x01) text[0] = 'R';
  if (attribs & 0x02) text[1] = 'H';
  if (attribs & 0x04) text[2] = 'S';
  if (attribs & 0x20) text[3] = 'A';
  if (attribs & 0x40) text[4] = 'X';
  return text;
}

std::string MethodText(uint16_t typeCompress) {
  unsigned window = (typeCompress >> 8) & 0x1F;
  switch (typeCompress & 0x0F) {
    case 0:
      return "none";
    case 1:
      return "MSZIP";
    case 2:
      return "Quantum (window 2^" + std::to_string(window) + ")";
    case 3:
      return "LZX (window 2^" + std::to_string(window) + ")";
    default: {
      char text[48];
      snprintf(text, sizeof text, "unknown method (typeCompress 0x%04x)", typeCompress);
      return text;
    }
  }
}

std::string ErrorText(const CabError& error) {
  std::string text = CabErrorMessage(error.code);
  if (error.code == CabErrorBadVersion) {
    text += " (version " + std::to_string((error.detail >> 8) & 0xFF) + "." +
            std::to_string(error.detail & 0xFF) + ")";
  }
  return text;
}

// Identifies a cabinet across arguments and sets: its file and offset.
std::string SourceKey(const CabinetSource& source) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(source.file, ec);
  if (ec) canonical = std::filesystem::absolute(source.file, ec);
  std::string key = PathText(canonical) + "@" + std::to_string(source.offset);
#ifdef _WIN32
  key = LowercaseUtf8(key);  // Windows names match without regard to case
#endif
  return key;
}

// ---- Sets ----------------------------------------------------------------------

struct Link {
  CabinetSource source;
  std::string name;  // the decoder's name for it
  CabinetInfo info{};
  Listing listing;
  bool listed = false;
  CabError listError{};
};

struct Chain {
  std::vector<Link> links;
  std::filesystem::path directory;  // where the next cabinets are looked for
  std::string missingNext;          // the next cabinet that was not found
  std::string loopsBackTo;          // a next cabinet that was already in the chain
};

class Session;

struct CopyContext {
  Session* session = nullptr;
  const Link* link = nullptr;
  const Chain* chain = nullptr;
  bool reportContinued = false;
  int skipThrough = -1;  // entries up to this index were dealt with earlier
  int seenThrough = -1;
  // Per attempt:
  int fileIndex = 0;
  int currentFile = -1;
  std::string currentName;
  std::string activeCabinet;  // the cabinet being read (changes when a file spans)
  bool abortReported = false;
  bool nextMissing = false;
};

class Session {
 public:
  Session(const Options& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err) {}

  int Run() {
    if (options_.command == Command::kExtract && options_.toStdout)
      stdoutBuffer_ = MakeStreamBuffer(out_);
    if (options_.command == Command::kExtract && !options_.toStdout &&
        !options_.directory.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(options_.directory, ec);
      if (ec || !std::filesystem::is_directory(options_.directory, ec)) {
        Message("cannot create the directory " + PathText(options_.directory) + ": " +
                (ec ? ec.message() : std::string("not a directory")));
        return kExitFailed;
      }
    }
    for (const std::string& argument : options_.cabinets) ProcessArgument(argument);
    if (stdoutBuffer_ && !stdoutBuffer_->Flush()) {
      failed_ = true;
      Message("cannot write to standard output");
    }
    ForgetSources();
    return failed_ ? kExitFailed : kExitOk;
  }

  int32_t CopyNotify(CopyContext& c, int32_t kind, CabNotification* n);

  void Fail(const std::string& cabinet, const std::string& text) {
    failed_ = true;
    Message(cabinet + ": " + text);
  }

 private:
  void Message(const std::string& text) {
    if (progress_ != nullptr) progress_->Finish();  // redrawn by the next advance
    err_ << "orbicab: " << text << "\n";
    err_.flush();
  }

  bool Selected(const std::string& name) const {
    if (options_.patterns.empty()) return true;
    for (const std::string& pattern : options_.patterns)
      if (MatchPattern(pattern, name)) return true;
    return false;
  }

  std::string DestinationText() const {
    return options_.directory.empty() ? std::string(".") : PathText(options_.directory);
  }

  void ProcessArgument(const std::string& argument) {
    std::filesystem::path file(argument);
    std::string message;
    std::vector<CabinetSource> sources = FindCabinets(file, message);
    if (sources.empty()) {
      Fail(argument, message);
      return;
    }
    for (const CabinetSource& source : sources) {
      // A cabinet already handled as part of a set given earlier is not
      // handled again.
      if (visited_.count(SourceKey(source)) != 0) continue;
      ProcessSet(source);
    }
  }

  Chain BuildChain(CabDecoder* decoder, const CabinetSource& first) {
    Chain chain;
    chain.directory = first.file.parent_path();
    std::set<std::string> inChain;
    CabinetSource current = first;
    for (;;) {
      std::string key = SourceKey(current);
      if (!inChain.insert(key).second) {
        chain.loopsBackTo = current.Display();
        break;
      }
      Link link;
      link.source = current;
      if (!ReadCabinetInfo(current, link.info)) {
        Fail(current.Display(), chain.links.empty()
                                    ? std::string("not a cabinet")
                                    : "not a cabinet, but named as the next cabinet of " +
                                          chain.links.back().source.Display());
        break;
      }
      link.name = RegisterSource(current);
      error_ = CabError{};
      link.listed = CabDecoderCopy(decoder, link.name.c_str(), "", 0, ListNotify, nullptr,
                                   &link.listing) == 1;
      link.listError = error_;
      chain.links.push_back(std::move(link));
      const Link& last = chain.links.back();
      if (!last.listed || last.info.hasNext == 0 || chain.links.size() >= 0xFFFF) break;
      std::optional<std::filesystem::path> next =
          FindInDirectory(chain.directory, last.listing.nextCabinet);
      if (!next) {
        chain.missingNext = last.listing.nextCabinet;
        break;
      }
      std::error_code ec;
      uintmax_t size = std::filesystem::file_size(*next, ec);
      if (ec) {
        chain.missingNext = last.listing.nextCabinet;
        break;
      }
      current = CabinetSource{*next, 0, static_cast<int64_t>(size), false};
    }
    return chain;
  }

  void ProcessSet(const CabinetSource& first) {
    error_ = CabError{};
    CabDecoder* decoder = CreateDecoder(&error_);
    if (decoder == nullptr) {
      Fail(first.Display(), CabErrorMessage(CabErrorNoMemory));
      return;
    }
    Chain chain = BuildChain(decoder, first);
    for (const Link& link : chain.links) visited_.insert(SourceKey(link.source));
    if (options_.command == Command::kList)
      ListChain(decoder, chain);
    else
      CopyChain(decoder, chain);
    CabDecoderDestroy(decoder);
  }

  void ReportChainEnd(const Chain& chain, bool missingReported) {
    if (chain.links.empty()) return;
    const std::string& last = chain.links.back().source.Display();
    if (!chain.missingNext.empty() && !missingReported)
      Fail(last, "the next cabinet of the set, '" + chain.missingNext + "', is missing");
    if (!chain.loopsBackTo.empty())
      Fail(last, "the next cabinet named, " + chain.loopsBackTo + ", was already read");
  }

  // ---- list ----

  void ListChain(CabDecoder* decoder, const Chain& chain) {
    for (const Link& link : chain.links) ListLink(decoder, link);
    ReportChainEnd(chain, false);
  }

  void ListLink(CabDecoder* decoder, const Link& link) {
    const CabinetInfo& info = link.info;
    out_ << "Cabinet " << link.source.Display() << "\n";
    char line[160];
    snprintf(line, sizeof line, "  set 0x%04x, cabinet %u, %u folder%s, %u file%s, %u bytes\n",
             info.setID, info.iCabinet, info.cFolders, info.cFolders == 1 ? "" : "s", info.cFiles,
             info.cFiles == 1 ? "" : "s", info.cbCabinet);
    out_ << line;
    if (info.hasPrev)
      out_ << "  previous cabinet '" << Cp1252ToUtf8(link.listing.prevCabinet) << "' (disk '"
           << Cp1252ToUtf8(link.listing.prevDisk) << "')\n";
    if (info.hasNext)
      out_ << "  next cabinet '" << Cp1252ToUtf8(link.listing.nextCabinet) << "' (disk '"
           << Cp1252ToUtf8(link.listing.nextDisk) << "')\n";

    std::vector<CabFolderInfo> folders(info.cFolders > 0 ? info.cFolders : 1);
    uint32_t folderCount = 0;
    int32_t handle = IoOpen(link.name.c_str(), 0x8000, 0x180);
    error_ = CabError{};
    bool foldersRead = handle != -1 && CabDecoderReadFolders(decoder, handle, folders.data(),
                                                             info.cFolders, &folderCount) == 1;
    CabError folderError = error_;
    if (handle != -1) IoClose(handle);
    if (foldersRead) {
      for (uint32_t i = 0; i < folderCount && i < info.cFolders; ++i) {
        out_ << "  folder " << i << ": " << MethodText(folders[i].typeCompress) << ", "
             << folders[i].cCFData << " data block" << (folders[i].cCFData == 1 ? "" : "s") << "\n";
      }
    } else {
      Fail(link.source.Display(),
           "cannot read the folder entries: " +
               (handle == -1 ? std::string("cannot open it") : ErrorText(folderError)));
    }

    if (!link.listing.files.empty()) out_ << "        size  date       time      attr   name\n";
    uint64_t total = 0;
    unsigned shown = 0;
    for (const ListedFile& file : link.listing.files) {
      if (!Selected(file.name)) continue;
      ++shown;
      snprintf(line, sizeof line, "  %10u  %s  %s  ", file.size,
               DateText(file.date, file.time).c_str(), AttribText(file.attribs).c_str());
      out_ << line << file.name;
      if (file.continuedFromPrevious)
        out_ << "  (continued from the previous cabinet)";
      else if (file.iFolder == 0xFFFE || file.iFolder == 0xFFFF)
        out_ << "  (continues in the next cabinet)";
      out_ << "\n";
      total += file.size;
    }
    out_ << "  " << shown << " file" << (shown == 1 ? "" : "s") << ", " << total << " bytes\n";
    if (!link.listed) Fail(link.source.Display(), ErrorText(link.listError));
  }

  // ---- test and extract ----

  void CopyChain(CabDecoder* decoder, const Chain& chain) {
    uint64_t total = 0;
    for (const Link& link : chain.links)
      for (const ListedFile& file : link.listing.files)
        if (!file.continuedFromPrevious && Selected(file.name)) total += file.size;
    Progress progress(err_, total, options_.progress);
    SetByteObserver(&progress);
    progress_ = &progress;
    filesOk_ = 0;
    bool failedBefore = failed_;
    failed_ = false;
    bool missingReported = false;
    for (size_t i = 0; i < chain.links.size(); ++i) {
      CopyContext context;
      context.session = this;
      context.link = &chain.links[i];
      context.chain = &chain;
      context.reportContinued = i == 0;
      CopyLink(decoder, context);
      if (context.nextMissing) {
        missingReported = true;
        break;
      }
    }
    progress.Finish();
    SetByteObserver(nullptr);
    progress_ = nullptr;
    ReportChainEnd(chain, missingReported);
    if (options_.command == Command::kTest && !chain.links.empty()) {
      out_ << chain.links.front().source.Display() << ": " << filesOk_ << " file"
           << (filesOk_ == 1 ? "" : "s") << " OK"
           << (failed_ ? ", not everything could be tested" : "") << "\n";
    }
    failed_ = failed_ || failedBefore;
  }

  void CopyLink(CabDecoder* decoder, CopyContext& context) {
    const Link& link = *context.link;
    // Each failure inside a file ends the decoder's walk; the walk is then
    // run again, passing over everything up to that file, so that the other
    // files are still extracted.  Every run gets further, so the runs end.
    for (;;) {
      context.fileIndex = 0;
      context.currentFile = -1;
      context.currentName.clear();
      context.activeCabinet = link.source.Display();
      context.abortReported = false;
      error_ = CabError{};
      if (CabDecoderCopy(decoder, link.name.c_str(), "", 0, CopyNotifyTrampoline, nullptr,
                         &context) == 1)
        return;
      if (!context.abortReported) {
        std::string what = ErrorText(error_);
        if (context.currentFile >= 0)
          Fail(context.activeCabinet, "'" + context.currentName + "': " + what);
        else
          Fail(context.activeCabinet, what);
      }
      failed_ = true;
      if (context.currentFile < 0 || context.currentFile <= context.skipThrough) return;
      context.skipThrough = context.currentFile;
    }
  }

  // The decoder is C code built without exceptions: nothing may be thrown
  // through it, so anything thrown here ends the walk as an abort.
  static int32_t CopyNotifyTrampoline(int32_t kind, CabNotification* n) {
    CopyContext* context = static_cast<CopyContext*>(n->userContext);
    try {
      return context->session->CopyNotify(*context, kind, n);
    } catch (const std::exception& e) {
      context->session->Fail(context->activeCabinet, e.what());
      context->abortReported = true;
      return -1;
    }
  }

  int32_t StartFile(CopyContext& c, CabNotification* n, int index);

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  CabError error_{};
  bool failed_ = false;
  unsigned filesOk_ = 0;
  std::set<std::string> visited_;
  std::unique_ptr<WriteBuffer> stdoutBuffer_;
  Progress* progress_ = nullptr;  // the bar of the set being worked on
};

int32_t Session::StartFile(CopyContext& c, CabNotification* n, int index) {
  std::string name = CabNameToUtf8(n->text1 ? n->text1 : "", n->attribs);
  if (!Selected(name)) return 0;
  const std::string& cabinet = c.activeCabinet;
  std::unique_ptr<Sink> sink;
  if (options_.command == Command::kTest) {
    sink = MakeDiscardSink();
  } else if (options_.toStdout) {
    sink = MakeStreamSink(*stdoutBuffer_);
  } else {
    std::vector<std::string> parts = SplitName(name);
    if (!NameStaysInside(name) || parts.empty()) {
      Fail(cabinet,
           "refusing to extract '" + name + "': the name would leave " + DestinationText());
      return 0;
    }
    std::filesystem::path path = options_.directory;
    for (const std::string& part : parts)
      path /= PathFromUtf8(options_.lowercase ? LowercaseUtf8(part) : part);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      Fail(cabinet, "'" + name + "': cannot create the directory " + PathText(path.parent_path()) +
                        ": " + ec.message());
      return 0;
    }
    std::string message;
    sink = MakeFileSink(path, static_cast<uint32_t>(n->size), message);
    if (!sink) {
      Fail(cabinet, "'" + name + "': " + message);
      return 0;
    }
    out_ << "  extracting " << PathText(path) << "\n";
  }
  c.currentFile = index;
  c.currentName = name;
  return AddSink(std::move(sink));
}

int32_t Session::CopyNotify(CopyContext& c, int32_t kind, CabNotification* n) {
  switch (kind) {
    case CabNotifyContinuedFile: {
      int index = c.fileIndex++;
      bool fresh = index > c.seenThrough;
      if (fresh) c.seenThrough = index;
      std::string name = CabNameToUtf8(n->text1 ? n->text1 : "", n->attribs);
      if (c.reportContinued && fresh && Selected(name)) {
        Fail(c.activeCabinet, "'" + name + "' begins in an earlier cabinet ('" +
                                  Cp1252ToUtf8(n->text2 ? n->text2 : "") +
                                  "'), which was not given; it cannot be extracted");
      }
      return 0;
    }
    case CabNotifyFileStart: {
      int index = c.fileIndex++;
      if (index > c.seenThrough) c.seenThrough = index;
      if (index <= c.skipThrough) return 0;
      return StartFile(c, n, index);
    }
    case CabNotifyFileDone: {
      std::string message;
      if (FinishSink(n->fileHandle, n->date, n->time, n->attribs, message))
        ++filesOk_;
      else
        Fail(c.activeCabinet, "'" + c.currentName + "': " + message);
      c.currentFile = -1;
      return 1;
    }
    case CabNotifyNeedCabinet: {
      std::string next = n->text1 ? n->text1 : "";
      std::string what =
          "'" + c.currentName + "' continues in the next cabinet, '" + Cp1252ToUtf8(next) + "', ";
      c.abortReported = true;
      if (n->errorCode != CabErrorNone) {
        c.nextMissing = true;
        Fail(c.activeCabinet, what + "which cannot be used: " + CabErrorMessage(n->errorCode));
        return -1;
      }
      std::optional<std::filesystem::path> file = FindInDirectory(c.chain->directory, next);
      if (!file) {
        c.nextMissing = true;
        Fail(c.activeCabinet, what + "which is missing");
        return -1;
      }
      std::string prefix = DirectoryPrefix(c.chain->directory);
      if (n->text3 == nullptr || prefix.size() >= 257) return -1;
      memcpy(n->text3, prefix.c_str(), prefix.size() + 1);
      c.activeCabinet = PathText(*file);
      c.abortReported = false;
      return 0;
    }
    default:
      return 0;
  }
}

// ---- Command line ----------------------------------------------------------------

// Parses the arguments into `options`; returns -1 to go on, else the exit
// status (help, version, usage error).
int ParseArguments(const std::vector<std::string>& args, Options& options, std::ostream& out,
                   std::ostream& err) {
  auto usage = [&err](const std::string& problem) {
    err << "orbicab: " << problem << "\n" << kUsage;
    return kExitUsage;
  };
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      out << kUsage << "\n" << kHelp;
      return kExitOk;
    }
    if (arg == "--version") {
      out << kVersionText;
      return kExitOk;
    }
  }
  if (args.empty()) return usage("no command given");
  const std::string& command = args[0];
  if (command == "list" || command == "l")
    options.command = Command::kList;
  else if (command == "test" || command == "t")
    options.command = Command::kTest;
  else if (command == "extract" || command == "x")
    options.command = Command::kExtract;
  else
    return usage("unknown command '" + command + "'");

  bool directoryGiven = false;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.cabinets.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') return usage("unknown option '" + arg + "'");
    for (size_t k = 1; k < arg.size(); ++k) {
      char flag = arg[k];
      if (flag == 'd' || flag == 'F') {
        std::string value;
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return usage(std::string("option -") + flag + " needs a value");
        }
        if (flag == 'd') {
          if (value.empty()) return usage("option -d needs a directory");
          options.directory = std::filesystem::path(value);
          directoryGiven = true;
        } else {
          options.patterns.push_back(value);
        }
        break;
      }
      if (flag == 'L') {
        options.lowercase = true;
      } else if (flag == 'p') {
        options.toStdout = true;
      } else {
        return usage(std::string("unknown option '-") + flag + "'");
      }
    }
  }
  if (options.command != Command::kExtract &&
      (directoryGiven || options.lowercase || options.toStdout))
    return usage("the options -d, -L and -p belong to extract");
  if (options.cabinets.empty()) return usage("no cabinet given");
  return -1;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool showProgress) {
  Options options;
  int status = ParseArguments(args, options, out, err);
  if (status >= 0) return status;
  options.progress = showProgress && !(options.command == Command::kList);
  Session session(options, out, err);
  return session.Run();
}

}  // namespace orbicab

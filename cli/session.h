// session.h: one run of orbicab over its cabinet arguments: their listing
// (list.cpp, list_json.cpp) through the archive library's interface
// (orbicab.h), and the cabinets found in each argument and the sets they
// belong to (session.cpp), tested and extracted (extract.cpp) through the
// archive library's walks (archive/walk.h), whose reports it prints: each as
// its line, in the order one walk makes them.
#ifndef ORBIVANE_CLI_SESSION_H_
#define ORBIVANE_CLI_SESSION_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "archive/orbicab.h"
#include "archive/report.h"
#include "archive/walk.h"
#include "cab/cab.h"
#include "cli/held_text.h"
#include "cli/options.h"
#include "cli/progress.h"

namespace orbicab {

// Texts of a listing.
std::string DateText(uint16_t date, uint16_t time);
std::string AttribText(uint16_t attribs);
std::string MethodText(uint16_t typeCompress);
// "none", "MSZIP", "Quantum", "LZX" or "unknown".
std::string MethodName(uint16_t typeCompress);

class Session : private WalkReport {
 public:
  Session(const Options& options, std::ostream& out, std::ostream& err);

  // Handles every cabinet argument; returns the exit status.
  int Run();

 private:
  // Reports a failure about `cabinet` and marks the run failed.
  void Fail(const std::string& cabinet, const std::string& text);
  void Message(const std::string& text);
  bool Selected(const std::string& name) const { return walk_.Selected(WalkEntry{}, name); }

  void ProcessArgument(const std::string& argument);
  void ProcessSet(const CabinetSource& first);
  // The damaged and lost files of the run, at its end.
  void ReportDamaged();

  // list.cpp: the listing of one argument, through the archive library's
  // open, and of one cabinet of it.
  void ListArgument(const std::string& argument);
  void ListCabinet(OrbicabArchive* archive, uint32_t index);
  // Whether the listing shows the file `name`: the patterns given choose.
  bool Chosen(const char* name) const;
  // A file's name (with '/' between directories), a set's cabinet or disk
  // name (as stored) or a path as a listing shows it: escaped on a terminal.
  std::string Listed(const std::string& name) const;
  std::string ListedStored(const std::string& bytes) const;
  std::string ListedPath(const std::string& path) const;
  // Fails for each listed file of the cabinet whose name cannot be written.
  void ReportNameProblems(OrbicabArchive* archive, uint32_t index, const OrbicabCabinet& cabinet);

  // list_json.cpp
  void BeginJson();
  void ListCabinetJson(OrbicabArchive* archive, uint32_t index, const OrbicabCabinet& cabinet);
  void EndJson();
  // With --json, what the document must hold besides standard error: a
  // remark about a cabinet, for its "errors" (given before its object is
  // written), or one about a file with no cabinet, and a failure about an
  // input with no cabinet to list, for the document's own "errors".
  void JsonRemark(const OrbicabRemark& remark);
  void JsonInputError(const std::string& file, const std::string& text);

  // extract.cpp: test and extract, with the progress bar and test's summary.
  void CopyChain(CabDecoder* decoder, const Chain& chain);

  // WalkReport (extract.cpp): the walk's reports as orbicab's lines.
  void FileStarted(WalkEntry entry, const std::string& path) override;
  void FileKept(WalkEntry entry, const std::string& path) override;
  void FileDone(WalkEntry entry, const std::string& note) override;
  void Failed(WalkEntry entry, const WalkFailure& failure) override;
  void Progressed(uint64_t bytes) override;
  void HoldBegin() override;
  void HoldMark() override { heldText_->Mark(); }
  void HoldOpen() override { heldText_->OpenMark(); }
  void HoldClose() override { heldText_->CloseMark(); }
  void HoldDrop() override { heldText_->Drop(); }
  void HoldEnd() override;

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  WalkOptions walkOptions_;
  Walk walk_;
  bool failed_ = false;
  std::set<std::string> visited_;
  std::unique_ptr<WriteBuffer> stdoutBuffer_;
  Progress* progress_ = nullptr;  // the bar of the set being worked on
  // While files are finished behind the walk: what is said meanwhile.
  std::unique_ptr<HeldText> heldText_;
  bool jsonCabinetWritten_ = false;
  // By cabinet identity: the cabinet as messages name it, and its errors'
  // texts.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> jsonCabinetErrors_;
  std::vector<std::string> jsonInputErrors_;  // items, as JSON
};

}  // namespace orbicab

#endif  // ORBIVANE_CLI_SESSION_H_

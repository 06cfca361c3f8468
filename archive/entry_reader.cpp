// entry_reader.cpp: OrbicabReadEntry, one entry at a time, with the decoding
// kept between calls.
//
// The decoder's walk (CabDecoderCopy) runs over a cabinet's whole file list
// and cannot be left and taken up again.  So it runs on a thread of the
// reader's own: at each file it waits for the caller to want that file or a
// later one of the same cabinet, hands the wanted file's bytes over to the
// caller's thread piece by piece (the caller's write function runs there),
// and stops at the next file to wait again.  A wanted file before the walk's
// place, or in another cabinet, ends the walk and starts a new one.  So
// entries read in order cost one pass over each folder.  Touches the
// cabinets it reads; the caller's bytes go only to the caller.
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "archive/cabinet_io.h"
#include "archive/walk.h"

namespace orbicab::archive {

struct EntryReader::State {
  OrbicabArchive& archive;
  std::mutex lock;
  std::condition_variable changed;
  std::thread thread;

  // Guarded by `lock`.
  uint32_t cabinet = 0;
  bool parked = false;  // the walk waits at file `parkedAt` of `cabinet` for a request
  int parkedAt = 0;
  int wanted = -1;        // the listing index in `cabinet` asked for, until it is done
  bool offering = false;  // the walk offers `bytes`, `count` and waits for `taken`
  const uint8_t* bytes = nullptr;
  uint32_t count = 0;
  bool taken = false, takenOk = true;
  bool done = false;   // the wanted file is complete, or failed: `result`, `failure`
  bool ended = false;  // the walk has ended
  int32_t result = ORBICAB_OK;
  Detail failure;
  std::atomic<bool> leave{false};  // the walk is to end at its next stop

  // The walk's own (its thread only).
  CabError error{};
  CabDecoder* decoder = nullptr;
  int fileIndex = 0;
  bool moved = false;
  uint32_t mismatchesAtStart = 0;

  explicit State(OrbicabArchive& a) : archive(a) {}

  // The walk's sink: every piece goes to the caller's thread.
  class Handoff : public Sink {
   public:
    explicit Handoff(State& s) : s_(s) {}
    bool Write(const uint8_t* data, size_t size) override { return s_.Offer(data, size); }
    bool Finish(uint16_t, uint16_t, uint16_t, std::string&) override { return true; }
    void Abandon() override {}

   private:
    State& s_;
  };

  bool Offer(const uint8_t* data, size_t size) {
    if (archive.cancel.load()) return false;
    std::unique_lock<std::mutex> hold(lock);
    bytes = data;
    count = static_cast<uint32_t>(size);
    taken = false;
    offering = true;
    changed.notify_all();
    changed.wait(hold, [&] { return taken || leave.load(); });
    offering = false;
    return taken && takenOk;
  }

  // Under `lock`: the wanted file is done, with `code`.
  void FinishedLocked(int32_t code, const std::string& why) {
    result = code;
    failure = Detail{};
    failure.code = code;
    failure.message = why;
    done = true;
    wanted = -1;
    changed.notify_all();
  }
  void Finished(int32_t code, const std::string& why) {
    std::lock_guard<std::mutex> hold(lock);
    FinishedLocked(code, why);
  }

  // At the walk's file `index`: waits, parked, until the caller wants this
  // file or a later one.  True when the walk is to go on.
  bool Park(int index) {
    std::unique_lock<std::mutex> hold(lock);
    if (wanted >= 0 && index > wanted)
      FinishedLocked(ORBICAB_ERROR_DAMAGED, "the file was not found where the list has it");
    if (wanted >= 0 && !leave) return true;
    parkedAt = index;
    parked = true;
    changed.notify_all();
    changed.wait(hold, [&] { return leave.load() || wanted >= 0; });
    parked = false;
    return !leave;
  }

  static int32_t Hook(CabBlockHookInfo* info) {
    State& s = *static_cast<State*>(info->userContext);
    return s.archive.cancel.load() || s.leave.load() ? -1 : 0;
  }

  int32_t OnNotify(int32_t kind, CabNotification* n) {
    switch (kind) {
      case CabNotifyContinuedFile:
        ++fileIndex;
        return 0;
      case CabNotifyFileStart: {
        const int index = fileIndex++;
        const std::vector<ListedFile>& files = archive.cabinets[cabinet].listing.files;
        const std::string stored = n->text1 ? n->text1 : "";
        if (moved) {
          // In the next cabinet the indexes are that cabinet's: the files
          // still wanted are known by name, and once none is, the walk ends.
          std::lock_guard<std::mutex> hold(lock);
          if (wanted < 0) return -1;
          if (files[static_cast<size_t>(wanted)].stored != stored) return 0;
        } else {
          if (!Park(index)) return -1;
          std::lock_guard<std::mutex> hold(lock);
          if (index != wanted) return 0;
          if (static_cast<size_t>(index) >= files.size() ||
              files[static_cast<size_t>(index)].stored != stored)
            return -1;
        }
        mismatchesAtStart = CabDecoderChecksumMismatches(decoder);
        return AddSink(std::make_unique<Handoff>(*this));
      }
      case CabNotifyFileDone: {
        std::string message;
        FinishSink(n->fileHandle, n->date, n->time, n->attribs, message);
        bool mismatch = CabDecoderChecksumMismatches(decoder) != mismatchesAtStart;
        Finished(
            mismatch ? ORBICAB_ERROR_SALVAGED : ORBICAB_OK,
            mismatch ? "a data block's checksum does not match; the bytes are as decoded" : "");
        return 1;
      }
      case CabNotifyNeedCabinet: {
        const Cabinet& here = archive.cabinets[cabinet];
        std::string next = n->text1 ? n->text1 : "";
        if (n->errorCode != CabErrorNone || !here.hasDirectory ||
            !FindInDirectory(here.directory, next))
          return -1;
        std::string prefix = DirectoryPrefix(here.directory);
        if (n->text3 == nullptr || prefix.size() >= 257) return -1;
        memcpy(n->text3, prefix.c_str(), prefix.size() + 1);
        moved = true;
        return 0;
      }
      default:
        return 0;
    }
  }

  void Walk() {
    fileIndex = 0;
    moved = false;
    const Cabinet& here = archive.cabinets[cabinet];
    error = CabError{};
    // A decoder of the walk's own, made and destroyed on this thread: the
    // Quantum decompressor keeps its state per thread.
    decoder = CreateArchiveDecoder(&error);
    bool walked = false;
    if (decoder == nullptr) {
      error.code = CabErrorNoMemory;
    } else {
      walked = CabDecoderCopy(decoder, here.decoderName.c_str(), "",
                              archive.salvage ? CAB_COPY_SALVAGE : 0, NotifyWalker<State>, Hook,
                              this) == 1;
      CabDecoderDestroy(decoder);
      decoder = nullptr;
    }
    std::lock_guard<std::mutex> hold(lock);
    if (wanted >= 0) {
      // The wanted file was not reached, or failed on the way.
      const int32_t code = archive.cancel.load()           ? ORBICAB_ERROR_CANCELLED
                           : !takenOk                      ? ORBICAB_ERROR_OUTPUT
                           : walked                        ? ORBICAB_ERROR_DAMAGED
                           : error.code == CabErrorAborted ? ORBICAB_ERROR_MISSING_CABINET
                                                           : ResultOf(error);
      FinishedLocked(code, code == ORBICAB_ERROR_CANCELLED ? "cancelled"
                           : code == ORBICAB_ERROR_OUTPUT  ? "the write function said stop"
                           : walked ? "the file was not found where the list has it"
                           : code == ORBICAB_ERROR_MISSING_CABINET
                               ? "the next cabinet of the set cannot be used"
                               : DecoderText(error));
    }
    ended = true;
    changed.notify_all();
  }

  void EndWalk() {
    {
      std::lock_guard<std::mutex> hold(lock);
      leave = true;
      changed.notify_all();
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> hold(lock);
    leave = false;
    parked = offering = done = ended = false;
    wanted = -1;
  }
};

EntryReader::EntryReader(OrbicabArchive& archive) : state_(std::make_unique<State>(archive)) {}

EntryReader::~EntryReader() {
  state_->EndWalk();
}

int32_t EntryReader::Read(uint32_t index, OrbicabWriteFn write, void* context, Detail& detail) {
  State& s = *state_;
  const Entry& entry = s.archive.entries[index];
  const Cabinet& cabinet = s.archive.cabinets[entry.cabinet];
  detail = Detail{};
  detail.entry = static_cast<int32_t>(index);
  detail.file = entry.name;
  detail.cabinet = static_cast<int32_t>(entry.cabinet);
  detail.cabinetName = cabinet.display;
  if (!entry.shown.readable) {
    detail.code = ORBICAB_ERROR_MISSING_CABINET;
    detail.message = cabinet.display + ": '" + entry.name + "' needs the cabinet '" +
                     entry.missing + "', which is missing";
    return detail.code;
  }
  if (s.archive.cancel.load()) {
    detail.code = ORBICAB_ERROR_CANCELLED;
    detail.message = "cancelled";
    return detail.code;
  }
  const int wanted = static_cast<int>(entry.listIndex);
  std::unique_lock<std::mutex> hold(s.lock);
  // A walk that is still running was left at its stop (or ended) by the
  // call before: only then can it be told where to go.
  if (s.thread.joinable()) s.changed.wait(hold, [&] { return s.parked || s.ended; });
  if (s.thread.joinable() && s.parked && s.cabinet == entry.cabinet && s.parkedAt <= wanted) {
    s.wanted = wanted;
    s.takenOk = true;
    s.changed.notify_all();
  } else {
    hold.unlock();
    s.EndWalk();
    hold.lock();
    s.cabinet = entry.cabinet;
    s.wanted = wanted;
    s.takenOk = true;
    s.thread = std::thread([&s] { s.Walk(); });
  }
  for (;;) {
    s.changed.wait(hold, [&] { return s.offering || s.done; });
    if (s.done) break;
    const uint8_t* bytes = s.bytes;
    uint32_t count = s.count;
    s.offering = false;
    hold.unlock();
    bool ok = write(context, bytes, count) == 0;
    hold.lock();
    s.takenOk = ok;
    s.taken = true;
    s.changed.notify_all();
  }
  s.done = false;
  // The source is the caller's only while a call runs: the walk goes on to
  // its next stop (which reads the next file entry) before this call returns.
  s.changed.wait(hold, [&] { return s.parked || s.ended; });
  const int32_t result = s.result;
  const std::string why = s.failure.message;
  hold.unlock();
  if (result == ORBICAB_OK) return ORBICAB_OK;
  detail.code = result;
  detail.message = cabinet.display + ": '" + entry.name + "': " + why;
  return result;
}

}  // namespace orbicab::archive

// salvage.cpp: the sink wrapper of `-f` (salvage.h) and the list of the
// files that came out damaged or not at all.  Touches only the sinks it
// wraps and the walk's report.
#include "archive/salvage.h"

#include "archive/walk.h"

namespace orbicab {
namespace {

class SalvageSink : public Sink {
 public:
  SalvageSink(std::unique_ptr<Sink> inner, uint16_t date, uint16_t time, uint16_t attribs,
              SalvageNote* note, const bool* blockBad)
      : inner_(std::move(inner)),
        date_(date),
        time_(time),
        attribs_(attribs),
        note_(note),
        blockBad_(blockBad) {
    *note_ = SalvageNote{};
  }
  bool Write(const uint8_t* data, size_t size) override {
    // The decoder writes from one block at a time: the one the hook saw last.
    if (*blockBad_) note_->badChecksum = true;
    if (!inner_->Write(data, size)) return false;
    note_->written += size;
    return true;
  }
  bool Finish(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) override {
    return inner_->Finish(date, time, attribs, message);
  }
  void Abandon() override {
    // The decoder gives a file up only when its data failed (or the next
    // cabinet is missing); what came before is good and is what -f keeps.
    if (note_->written == 0) {
      inner_->Abandon();
      return;
    }
    note_->kept = inner_->Finish(date_, time_, attribs_, note_->problem);
  }

 private:
  std::unique_ptr<Sink> inner_;
  uint16_t date_, time_, attribs_;
  SalvageNote* note_;
  const bool* blockBad_;
};

}  // namespace

std::unique_ptr<Sink> MakeSalvageSink(std::unique_ptr<Sink> inner, uint16_t date, uint16_t time,
                                      uint16_t attribs, SalvageNote* note, const bool* blockBad) {
  return std::make_unique<SalvageSink>(std::move(inner), date, time, attribs, note, blockBad);
}

int32_t SalvageBlockHook(CabBlockHookInfo* info) {
  if (info->kind != CabHookBlock) return 0;
  CopyContext* c = static_cast<CopyContext*>(info->userContext);
  uint32_t count = CabDecoderChecksumMismatches(c->decoder);
  bool bad = count != c->mismatchesSeen;
  c->mismatchesSeen = count;
  // The second piece of a split block completes the block of the first.
  c->blockBad = info->pieceOffset == 0 ? bad : (c->blockBad || bad);
  return 0;
}

void Walk::NoteDamaged(int entry, WalkEntry shown, const std::string& cabinet,
                       const std::string& name, const std::string& what, WalkProblem problem,
                       int32_t decoderError) {
  Fail(cabinet, "'" + name + "': " + what, problem, shown, 0, decoderError);
  damaged_.push_back(DamagedFile{entry, "'" + name + "' (" + cabinet + "): " + what});
}

}  // namespace orbicab

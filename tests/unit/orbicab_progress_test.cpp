// orbicab_progress_test.cpp: the progress bar's frames fit the width they
// are given, whatever the label, and the bar of completed work ends on a
// frame at 100%.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orbicab::FormatProgress;

// Terminal columns; the labels below hold no wide characters but U+65E5
// and U+672C, which take two.
size_t Characters(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    count += static_cast<unsigned char>(text[i]) == 0xE6 ? 2 : 1;
  }
  return count;
}

std::vector<std::string> Frames(const std::string& drawn) {
  std::vector<std::string> frames;
  std::string current;
  for (char c : drawn) {
    if (c == '\r' || c == '\n') {
      if (!current.empty()) frames.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) frames.push_back(current);
  return frames;
}

TEST(OrbicabProgress, FramesFitTheWidth) {
  const std::string longName = std::string(150, 'd') + "/setup-disk-with-a-long-name.cab";
  const std::string wideName = "\xe6\x97\xa5\xe6\x9c\xac" + std::string(100, 'x') + ".cab";
  const std::string allWide = [] {
    std::string text;
    for (int i = 0; i < 120; ++i) text += i % 2 ? "\xe6\x97\xa5" : "\xe6\x9c\xac";
    return text;
  }();
  const uint64_t total = uint64_t{3} << 20;
  for (unsigned width : {1u, 4u, 10u, 20u, 40u, 80u, 200u}) {
    for (const std::string& label :
         {std::string(), std::string("a.cab"), longName, wideName, allWide}) {
      for (uint64_t done : {uint64_t{0}, total / 2, total, total * 2}) {
        std::string frame = FormatProgress(done, total, width, label);
        EXPECT_LT(Characters(frame), width == 0 ? 1u : width) << width << " '" << frame << "'";
        if (width >= 20) {
          // The percentage always has its place; at 40 the amounts too.
          const char* percent = done == 0 ? "0%" : done == total / 2 ? "50%" : "100%";
          EXPECT_NE(frame.find(percent), std::string::npos) << width << " " << frame;
          EXPECT_NE(frame.find('['), std::string::npos) << width << " " << frame;
        }
        if (width >= 40) {
          EXPECT_NE(frame.find(" of 3.0 MiB"), std::string::npos) << frame;
        }
        // A long label keeps its end, after "...", and takes the rest of
        // the width.
        if (width >= 40 && label == longName) {
          EXPECT_EQ(frame.rfind("...", 0), 0u) << frame;
          EXPECT_NE(frame.find(".cab ["), std::string::npos) << frame;
          EXPECT_EQ(Characters(frame), width - 1) << frame;
        }
      }
    }
  }
  EXPECT_EQ(FormatProgress(total / 2, total, 80),
            "[####################....................]  50%  1.5 of 3.0 MiB");
  EXPECT_EQ(FormatProgress(total, total, 80, "a.cab"),
            "a.cab [########################################] 100%  3.0 of 3.0 MiB");
  EXPECT_EQ(
      FormatProgress(total, total, 200, "dir/" + std::string(100, 'd') + ".cab").substr(0, 10),
      "dir/dddddd");
  EXPECT_EQ(FormatProgress(total / 2, total, 20), "[######......]  50%");
  EXPECT_EQ(FormatProgress(total / 2, total, 40, longName),
            "...e.cab [###....]  50%  1.5 of 3.0 MiB");
  EXPECT_EQ(FormatProgress(1 << 20, 0, 40, "a.cab"), "a.cab 1.0 MiB");
  // Control characters of a label are shown escaped, never sent.
  EXPECT_EQ(FormatProgress(0, 1, 80, "a\x1b[2Jb").find('\x1b'), std::string::npos);
}

TEST(OrbicabProgress, CompletedWorkEndsAt100Percent) {
  for (unsigned width : {20u, 40u, 80u, 200u}) {
    std::ostringstream err;
    {
      orbicab::Progress progress(err, 1000, true, "some.cab", width, std::chrono::seconds(0));
      for (int i = 0; i < 9; ++i) progress.Advance(100);  // one frame at least, 90% or less
      progress.Complete();
    }
    const std::string drawn = err.str();
    std::vector<std::string> frames = Frames(drawn);
    ASSERT_FALSE(frames.empty()) << width;
    for (const std::string& frame : frames) EXPECT_LT(Characters(frame), width) << frame;
    EXPECT_NE(frames.back().find("100%"), std::string::npos) << width << " " << frames.back();
    EXPECT_EQ(drawn.back(), '\n') << width;  // the last frame keeps its line
  }
  // A message cleared the bar just before the end: the end is still shown.
  std::ostringstream late;
  {
    orbicab::Progress progress(late, 1000, true, "", 40, std::chrono::seconds(0));
    progress.Advance(100);
    progress.Finish();
    progress.Complete();
  }
  EXPECT_NE(Frames(late.str()).back().find("100%"), std::string::npos) << late.str();
  // Work that was not completed is cleared, and a bar never drawn leaves
  // nothing.
  std::ostringstream cleared;
  {
    orbicab::Progress progress(cleared, 1000, true, "", 40, std::chrono::seconds(0));
    progress.Advance(100);
    progress.Finish();
  }
  EXPECT_EQ(cleared.str().back(), '\r');
  EXPECT_EQ(cleared.str().find("100%"), std::string::npos);
  std::ostringstream quiet;
  {
    orbicab::Progress progress(quiet, 1000, false, "", 40, std::chrono::seconds(0));
    progress.Advance(1000);
    progress.Complete();
  }
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace

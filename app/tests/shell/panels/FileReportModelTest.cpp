// The file report without its window: its runs, the report text and the proposed file name, and
// the report of ill-formed texts as iconv reads it.
#include <shell/panels/FileReportModel.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace file_report_model_test {

namespace file_report_test {

// Runs the inspection inside start, so a finished state can be read as soon as start returns, with
// no thread to wait for.
const auto kAtOnce = [](std::function<void()> work) { work(); };

ZqTimestamp At(const std::string& iso) { return ZqTimestamp::FromIso8601String(iso); }

TEST(FileReportModelTest, ProposesTheReportNameFromTheFilesNameWithoutItsLastExtension) {
  EXPECT_EQ(FileReportModel::proposedFileName("/Recordings/hall-2.zql"), "report-hall-2.txt");
  EXPECT_EQ(FileReportModel::proposedFileName("/Recordings/a.b.zql"), "report-a.b.txt");
  EXPECT_EQ(FileReportModel::proposedFileName("/Recordings/hall"), "report-hall.txt");
}

TEST(FileReportModelTest, TheReportListsTheFindingsInArrivalOrderThenTheSummary) {
  // The inspection gets three callbacks: one for each finding, one for the end with its summary,
  // and one for the progress. The number passed with a finding does not appear in the report text.
  FileReportModel model("/Recordings/hall-2.zql", [](auto issue, auto done, auto progress) {
    issue(At("2024-03-01T09:11:13Z"), 1, "Audio missing");
    progress(0.4);
    // Half a second earlier than the finding before it, so a report sorted by time would swap the
    // two lines.
    issue(At("2024-03-01T09:11:12.5Z"), 0, "Block out of order");
    done(true, "Total file length 2 s");
  });
  model.start(kAtOnce);
  const FileReportModel::Snapshot state = model.snapshot();
  EXPECT_FALSE(state.running);
  // The last progress reported was 0.4; the end of the run raises it to 1.0.
  EXPECT_EQ(state.progress, 1.0);
  ASSERT_EQ(state.events.size(), 2u);
  EXPECT_NE(state.events[0].id, state.events[1].id);
  EXPECT_EQ(model.reportText(),
            "Report for faulty file: /Recordings/hall-2.zql:\n\n"
            "2024-03-01T09:11:13.000000000Z: Audio missing\n"
            "2024-03-01T09:11:12.500000000Z: Block out of order\n"
            "\nTotal file length 2 s");

  // With no findings both line breaks around the list remain: two after the heading and one before
  // the summary, hence three in a row.
  FileReportModel empty("/r.zql", [](auto, auto done, auto) { done(false, "Fine"); });
  empty.start(kAtOnce);
  EXPECT_EQ(empty.reportText(), "Report for faulty file: /r.zql:\n\n\nFine");
}

TEST(FileReportModelTest, ASecondRunStartsEmptyAndAFailedInspectionEndsWithItsText) {
  int runs = 0;
  FileReportModel model("/r.zql", [&runs](auto issue, auto done, auto) {
    // Thrown before anything is reported, so whatever the second snapshot held as events would be
    // left over from the first run. The model has to catch it, since kAtOnce would let it out of
    // start.
    if (++runs == 2) throw std::runtime_error("cannot open");
    issue(At("2024-03-01T09:11:13Z"), 2, "x");
    done(false, "first");
  });
  model.start(kAtOnce);
  EXPECT_EQ(model.snapshot().events.size(), 1u);
  model.start(kAtOnce);
  const FileReportModel::Snapshot state = model.snapshot();
  EXPECT_TRUE(state.events.empty());
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.resultText, "The file could not be inspected: cannot open");
}

TEST(FileReportModelTest, TheReportOfBrokenTextsIsValidUtf8ForIconv) {
  ZQ_REQUIRE_TOOL("iconv");
  // The path, the finding and the summary each carry bytes that are not UTF-8: E9 without the
  // bytes that must follow it, FF and FE, which UTF-8 does not use, and C3 cut off at the end of
  // the text.
  FileReportModel model("/Recordings/h\xE9ll.zql", [](auto issue, auto done, auto) {
    issue(At("2024-03-01T09:11:13Z"), 0, "name \xFF\xFE of the block");
    done(false, "summary \xC3");
  });
  model.start(kAtOnce);
  ZqTestTempFolder temp;
  // The temporary stream closes at the end of this statement, so iconv reads the whole file.
  std::ofstream(temp / "report.txt", std::ios::binary) << model.reportText();
  // Converting UTF-8 to UTF-8 changes nothing in valid text, but iconv exits with an error at the
  // first invalid sequence. The exit code is the check, so the converted text is thrown away.
  const zqtest::CommandResult checked =
      zqtest::Run("iconv -f utf-8 -t utf-8 " + zqtest::Quoted((temp / "report.txt").string()) + " >/dev/null");
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

}  // namespace file_report_test

}  // namespace file_report_model_test

// How a view shares its rows: elastic parts get what the rest of the view leaves, in turns, at
// least one row each; a kept region asks for its rows whatever it holds and takes what is left.
#include "tui/spare_rows.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/box.hpp>

#include "tests/tui/screen_cells.h"

namespace zelk::tui {
namespace {

using testing::Draw;

// lines one-row texts "<name> 0", "<name> 1", ... in a column that scrolls itself.
ftxui::Element Lines(const std::string& name, int lines) {
  ftxui::Elements rows;
  for (int i = 0; i < lines; ++i) rows.push_back(ftxui::text(name + " " + std::to_string(i)));
  return ftxui::vbox(std::move(rows)) | ftxui::yframe;
}

int Height(const ftxui::Box& box) { return box.y_max - box.y_min + 1; }

struct FitCase {
  const char* name;
  int height;  // of the box the view is drawn in
  int rigid;   // rows the rest of the view takes
  int a;       // rows the upper elastic part asks for
  int b;       // and the lower one
  int got_a;
  int got_b;
};

const std::vector<FitCase> kFitCases = {
    {"EverythingFits", 10, 4, 3, 3, 3, 3},
    {"RoomLeftOverIsLeftOver", 20, 4, 3, 3, 3, 3},
    {"TwoShortTakeTurns", 8, 4, 3, 3, 2, 2},
    {"TheUpperTakesTheOddRow", 7, 4, 3, 3, 2, 1},
    {"OneShortTheOtherTakesTheRest", 8, 4, 1, 6, 1, 3},
    {"OneRowEachWhenThatIsAllThereIs", 6, 4, 3, 3, 1, 1},
    {"APartWantingNothingGetsNothing", 6, 4, 0, 5, 0, 2},
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class FitTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTable, ElasticPartsTakeTheRowsTheRestLeavesInTurns) {
  const FitCase& c = GetParam();
  ftxui::Box a;
  ftxui::Box b;
  const auto drawn = Draw(FitElasticRows(ftxui::vbox({
                              Lines("rigid", c.rigid),
                              ElasticRows(Lines("a", c.a), 100) | ftxui::reflect(a),
                              ElasticRows(Lines("b", c.b), 100) | ftxui::reflect(b),
                          })),
                          20, c.height);
  EXPECT_EQ(Height(a), c.got_a) << drawn.Dump();
  EXPECT_EQ(Height(b), c.got_b) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("rigid " + std::to_string(c.rigid - 1))) << drawn.Dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, FitTable, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& param) { return param.param.name; });

// A kept region asks for its rows however much it holds, so an elastic part beside it takes the
// rest; with room to spare, the region grows into what the part leaves.
TEST(KeepRows, TheRegionKeepsItsRowsAndGrowsIntoTheRest) {
  struct Case {
    int height;
    int region;
    int part;
  };
  for (const Case c : {Case{8, 3, 5}, Case{20, 10, 10}}) {
    ftxui::Box region;
    ftxui::Box part;
    const auto drawn = Draw(FitElasticRows(ftxui::vbox({
                                KeepRows(Lines("listed", 40), 3) | ftxui::reflect(region),
                                ElasticRows(Lines("status", 10), 100) | ftxui::reflect(part),
                            })),
                            20, c.height);
    EXPECT_EQ(Height(region), c.region) << drawn.Dump();
    EXPECT_EQ(Height(part), c.part) << drawn.Dump();
  }
}

// Outside a fit an elastic part takes all it asks for: an input's text up to its most rows.
TEST(ElasticRows, OutsideAFitTakesAllItAsksForUpToItsMost) {
  ftxui::Box few;
  ftxui::Box many;
  const auto drawn = Draw(ftxui::vbox({ElasticRows(Lines("few", 2), 3) | ftxui::reflect(few),
                                       ElasticRows(Lines("many", 9), 3) | ftxui::reflect(many)}),
                          20, 20);
  EXPECT_EQ(Height(few), 2) << drawn.Dump();
  EXPECT_EQ(Height(many), 3) << drawn.Dump();
  EXPECT_EQ(GrantedRows(7), 7);
}

}  // namespace
}  // namespace zelk::tui

// Draws an element or component on a fixed-size screen without a terminal and reads the cells
// back as text rows, so that tests can look at what a user would see.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ftxui/component/component_base.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

namespace zelk::tui::testing {

struct DrawnScreen {
  ftxui::Screen screen;
  std::vector<std::string> rows;  // one string per row, the cells' characters joined

  // Index of the first row containing text, or -1.
  int RowWith(const std::string& text) const {
    for (std::size_t y = 0; y < rows.size(); ++y) {
      if (rows[y].find(text) != std::string::npos) return static_cast<int>(y);
    }
    return -1;
  }
  bool Shows(const std::string& text) const { return RowWith(text) >= 0; }

  // The cell where text starts in row y (counted in cells, not bytes), or -1.
  int ColumnOf(int y, const std::string& text) const {
    for (int x = 0; x < screen.dimx(); ++x) {
      std::string from_here;
      for (int k = x; k < screen.dimx() && from_here.size() < text.size(); ++k) {
        from_here += screen.PixelAt(k, y).character;
      }
      if (from_here.compare(0, text.size(), text) == 0) return x;
    }
    return -1;
  }
  const ftxui::Pixel& Cell(int x, int y) const { return screen.PixelAt(x, y); }

  std::string Dump() const {
    std::string all;
    for (const auto& row : rows) all += row + "\n";
    return all;
  }
};

inline DrawnScreen Draw(ftxui::Element element, int width, int height) {
  DrawnScreen drawn{ftxui::Screen::Create(ftxui::Dimension::Fixed(width), ftxui::Dimension::Fixed(height)), {}};
  ftxui::Render(drawn.screen, element);
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) row += drawn.screen.PixelAt(x, y).character;
    drawn.rows.push_back(row);
  }
  return drawn;
}

inline DrawnScreen Draw(const ftxui::Component& component, int width, int height) {
  return Draw(component->Render(), width, height);
}

// The separator row of the window titled window_title (from its title's row down, the first row
// that starts with ├ under the window's left corner): expects it to run from the window's left
// side to its right one (the column of the title row's ╮), with nothing but the separator between
// them. Gives the row, or -1 when the window or its separator is missing (the failure is told).
inline int ExpectSeparatorReachesBothSides(const DrawnScreen& screen, const std::string& window_title) {
  const int title_row = screen.RowWith(window_title);
  if (title_row < 0) {
    ADD_FAILURE() << "no window titled \"" << window_title << "\"\n" << screen.Dump();
    return -1;
  }
  const int left = screen.ColumnOf(title_row, window_title);
  int right = left + 1;
  while (right < screen.screen.dimx() && screen.Cell(right, title_row).character != "╮") ++right;
  if (right >= screen.screen.dimx()) {
    ADD_FAILURE() << "no right corner on the window's title row\n" << screen.Dump();
    return -1;
  }
  int row = title_row + 1;
  while (row < screen.screen.dimy() && screen.Cell(left, row).character != "├") ++row;
  if (row >= screen.screen.dimy()) {
    ADD_FAILURE() << "no separator in the window\n" << screen.Dump();
    return -1;
  }
  EXPECT_EQ(screen.Cell(right, row).character, "┤") << screen.Dump();
  for (int x = left + 1; x < right; ++x) EXPECT_EQ(screen.Cell(x, row).character, "─") << x << "\n" << screen.Dump();
  return row;
}

}  // namespace zelk::tui::testing

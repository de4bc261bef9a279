#include "tui/spare_rows.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include <ftxui/dom/node.hpp>
#include <ftxui/dom/requirement.hpp>
#include <ftxui/screen/box.hpp>

namespace zelk::tui {
namespace {

constexpr int kAllRows = std::numeric_limits<int>::max();

// The fit whose view is being measured on this thread, if any: the elastic parts met while it
// computes its view's requirement are its own, in the order the layout meets them (top first).
class ElasticFit;
thread_local ElasticFit* measuring = nullptr;

class ElasticFit : public ftxui::Node {
 public:
  explicit ElasticFit(ftxui::Element view) : ftxui::Node({std::move(view)}) {}

  // Every part with all it asks for; the box decides the rest.
  void ComputeRequirement() override {
    granted_.clear();
    Measure();
    requirement_ = children_[0]->requirement();
  }

  void SetBox(ftxui::Box box) override {
    ftxui::Node::SetBox(box);
    Fit(box.y_max - box.y_min + 1);
    children_[0]->SetBox(box);
  }

  // The rows the part met next during a measure may take.
  int Enlist(int wanted) {
    const std::size_t part = wanted_.size();
    wanted_.push_back(wanted);
    return std::min(wanted, part < granted_.size() ? granted_[part] : kAllRows);
  }

 private:
  // The view's height with the rows granted now.
  int Measure() {
    wanted_.clear();
    ElasticFit* const outer = measuring;
    measuring = this;
    children_[0]->ComputeRequirement();
    measuring = outer;
    return children_[0]->requirement().min_y;
  }

  void Fit(int height) {
    if (children_[0]->requirement().min_y <= height) return;  // as measured, with everything asked for
    const std::size_t parts = wanted_.size();
    if (parts == 0) return;
    granted_.assign(parts, 1);
    if (Measure() > height) return;  // no room even for one row each: one row each
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t part = 0; part < parts && part < wanted_.size(); ++part) {
        if (granted_[part] >= wanted_[part]) continue;
        ++granted_[part];
        if (Measure() <= height) {
          grew = true;
        } else {
          --granted_[part];
        }
      }
    }
    Measure();  // the requirements of the rows granted, for the layout that follows
  }

  std::vector<int> wanted_;   // per part, as last measured
  std::vector<int> granted_;  // per part; none: every part all it asks for
};

class KeptRows : public ftxui::Node {
 public:
  KeptRows(ftxui::Element element, int rows) : ftxui::Node({std::move(element)}), rows_(rows) {}

  void ComputeRequirement() override {
    children_[0]->ComputeRequirement();
    requirement_ = children_[0]->requirement();
    requirement_.min_y = rows_;
    requirement_.flex_grow_y = 1;
    requirement_.flex_shrink_y = 1;
  }

  void SetBox(ftxui::Box box) override {
    ftxui::Node::SetBox(box);
    children_[0]->SetBox(box);
  }

 private:
  const int rows_;
};

class ElasticRowsNode : public ftxui::Node {
 public:
  ElasticRowsNode(ftxui::Element element, int most_rows)
      : ftxui::Node({std::move(element)}), most_rows_(most_rows) {}

  void ComputeRequirement() override {
    children_[0]->ComputeRequirement();
    requirement_ = children_[0]->requirement();
    requirement_.min_y = GrantedRows(std::min(requirement_.min_y, most_rows_));
    // What a frame around the view keeps in sight (the cursor) lies within the rows drawn: the
    // element scrolls its own content to it.
    requirement_.selected_box.y_min = 0;
    requirement_.selected_box.y_max = std::max(requirement_.min_y, 1) - 1;
  }

  void SetBox(ftxui::Box box) override {
    ftxui::Node::SetBox(box);
    children_[0]->SetBox(box);
  }

 private:
  const int most_rows_;
};

}  // namespace

ftxui::Element FitElasticRows(ftxui::Element view) { return std::make_shared<ElasticFit>(std::move(view)); }

int GrantedRows(int wanted) {
  wanted = std::max(wanted, 0);
  return measuring != nullptr ? measuring->Enlist(wanted) : wanted;
}

ftxui::Element KeepRows(ftxui::Element element, int rows) {
  return std::make_shared<KeptRows>(std::move(element), rows);
}

ftxui::Element ElasticRows(ftxui::Element element, int most_rows) {
  return std::make_shared<ElasticRowsNode>(std::move(element), most_rows);
}

}  // namespace zelk::tui

// A masked input never copies what it masks. This program replaces the global allocator so that
// it sees every heap block freed while a masked input is drawn and driven; a freed block that
// holds a piece of the secret is a copy that outlived its use, unwiped. It runs apart from the
// other interface tests because the allocator is the whole program's.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/dom/elements.hpp>

#include "tests/tui/live_test_support.h"
#include "tests/tui/screen_cells.h"

namespace {

// Long enough to live on the heap in every copy; each piece of 8 bytes occurs once.
constexpr std::string_view kSecret = "Pw0-A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8S9t";
constexpr std::size_t kPiece = 8;

std::atomic<bool> g_watching{false};
std::atomic<int> g_copies_freed{0};

bool HoldsAPieceOfTheSecret(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const char*>(block);
  for (std::size_t at = 0; at + kPiece <= kSecret.size(); ++at) {
    if (memmem(bytes, size, kSecret.data() + at, kPiece) != nullptr) return true;
  }
  return false;
}

void Release(void* block) noexcept {
  if (block != nullptr && g_watching.load(std::memory_order_relaxed) &&
      HoldsAPieceOfTheSecret(block, malloc_usable_size(block))) {
    g_copies_freed.fetch_add(1);
  }
  std::free(block);
}

void* Allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

namespace zelk::tui {
namespace {

using ftxui::Event;

// Counts the copies of the secret freed while the steps run.
int CopiesFreedDuring(const std::function<void()>& steps) {
  g_copies_freed = 0;
  g_watching = true;
  steps();
  g_watching = false;
  return g_copies_freed.load();
}

TEST(MaskedInput, DrawingMovingTheCursorAndEditingCopyNothing) {
  // The probe itself sees a copy that is freed.
  EXPECT_EQ(CopiesFreedDuring([] { [[maybe_unused]] const std::string copy(kSecret); }), 1);

  std::string content;
  content.reserve(4 * kSecret.size());  // typing stays within the buffer, as the views' secrets do
  content = kSecret;
  int cursor = static_cast<int>(content.size());
  ftxui::InputOption option;
  option.password = true;
  option.multiline = false;
  option.cursor_position = &cursor;
  auto input = ftxui::Input(&content, option);

  const int copies = CopiesFreedDuring([&] {
    for (const int at : {static_cast<int>(kSecret.size()), 0, 7, 20}) {
      cursor = at;
      const auto drawn = testing::Draw(input, 80, 1);
      EXPECT_FALSE(drawn.Shows(std::string(kSecret.substr(0, kPiece)))) << drawn.Dump();
    }
    for (const Event& key : {Event::End, Event::ArrowLeft, Event::ArrowLeftCtrl, Event::ArrowRightCtrl, Event::Home,
                             Event::ArrowRight, Event::ArrowDown, Event::ArrowUp, Event::Delete, Event::Backspace,
                             Event::Character("x"), Event::Character("\n")}) {
      input->OnEvent(key);
      testing::Draw(input, 80, 1);
    }
    // A click on the input (the drawing above placed it).
    ftxui::Mouse click;
    click.button = ftxui::Mouse::Left;
    click.motion = ftxui::Mouse::Pressed;
    click.x = 5;
    click.y = 0;
    input->OnEvent(Event::Mouse("", click));
    testing::Draw(input, 80, 1);
  });
  EXPECT_EQ(copies, 0) << "freed heap blocks held a piece of the masked text";
}

// The sign-in view with a typed password: drawing it copies the password nowhere.
TEST(MaskedInput, TheSignInViewDrawsThePasswordWithoutCopyingIt) {
  testing::LiveDoubles doubles;
  auto state = doubles.Build();
  state->root->OnEvent(Event::Tab);  // the password input
  for (const char c : kSecret) state->root->OnEvent(Event::Character(c));
  ASSERT_EQ(state->login_password, kSecret);
  const int copies = CopiesFreedDuring([&] {
    for (int i = 0; i < 3; ++i) testing::DrawLive(*state, 100, 30);
    state->root->OnEvent(Event::ArrowLeft);
    state->root->OnEvent(Event::Home);
    testing::DrawLive(*state, 100, 30);
  });
  EXPECT_EQ(copies, 0);
  ShutdownLiveInterface(*state);
}

}  // namespace
}  // namespace zelk::tui

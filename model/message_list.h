// The messages of a model: a list read like a std::vector<ChatMessage> whose copies share their
// storage, and which finds messages by server and client message ID without visiting the others.
//
// Messages live in blocks of kBlockMessages. Full blocks are immutable and shared between copies;
// only the last, partly filled block belongs to one list. So copying a list (a model snapshot)
// copies at most one block, and changing a message of a full block first gives this list its own
// copy of that block: a copy never sees later changes to the list it came from, nor the reverse,
// and copies may be read on other threads while the original changes.
//
// The ID index is kept by every change made through the list's own operations. A copy starts
// without one, and writable element access drops it (the caller may change IDs through the
// reference); const lookups then visit every message, and the next EnsureIndexed builds it again.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records.h"

namespace zelk::tui {

class MessageList {
 public:
  static constexpr std::size_t kBlockMessages = 64;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  using value_type = ChatMessage;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const ChatMessage&;
  using const_reference = const ChatMessage&;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ChatMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = const ChatMessage*;
    using reference = const ChatMessage&;

    const_iterator() = default;
    const_iterator(const MessageList* list, std::size_t position) : list_(list), position_(position) {}

    reference operator*() const { return (*list_)[position_]; }
    pointer operator->() const { return &(*list_)[position_]; }
    reference operator[](difference_type offset) const { return *(*this + offset); }
    const_iterator& operator++() { ++position_; return *this; }
    const_iterator operator++(int) { const_iterator old = *this; ++position_; return old; }
    const_iterator& operator--() { --position_; return *this; }
    const_iterator operator--(int) { const_iterator old = *this; --position_; return old; }
    const_iterator& operator+=(difference_type offset) {
      position_ = static_cast<std::size_t>(static_cast<difference_type>(position_) + offset);
      return *this;
    }
    const_iterator& operator-=(difference_type offset) { return *this += -offset; }
    friend const_iterator operator+(const_iterator it, difference_type offset) { return it += offset; }
    friend const_iterator operator+(difference_type offset, const_iterator it) { return it += offset; }
    friend const_iterator operator-(const_iterator it, difference_type offset) { return it -= offset; }
    friend difference_type operator-(const const_iterator& left, const const_iterator& right) {
      return static_cast<difference_type>(left.position_) - static_cast<difference_type>(right.position_);
    }
    friend bool operator==(const const_iterator& left, const const_iterator& right) {
      return left.position_ == right.position_;
    }
    friend std::strong_ordering operator<=>(const const_iterator& left, const const_iterator& right) {
      return left.position_ <=> right.position_;
    }

   private:
    const MessageList* list_ = nullptr;
    std::size_t position_ = 0;
  };
  using iterator = const_iterator;

  MessageList() = default;
  MessageList(std::initializer_list<ChatMessage> messages);
  MessageList(std::vector<ChatMessage> messages);  // NOLINT: converts like the vector it replaces
  MessageList(const MessageList& other);
  MessageList& operator=(const MessageList& other);
  MessageList(MessageList&& other) noexcept;
  MessageList& operator=(MessageList&& other) noexcept;
  MessageList& operator=(std::initializer_list<ChatMessage> messages);
  MessageList& operator=(std::vector<ChatMessage> messages);
  ~MessageList() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const ChatMessage& operator[](std::size_t position) const {
    return position < Shared() ? (*blocks_[position / kBlockMessages])[position % kBlockMessages]
                               : tail_[position - Shared()];
  }
  const ChatMessage& front() const { return (*this)[0]; }
  const ChatMessage& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
  std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator<const_iterator>(begin()); }

  // Writable access for code outside the model's operations: the message's block becomes this
  // list's own, and the ID index is dropped.
  ChatMessage& operator[](std::size_t position);
  ChatMessage& front() { return (*this)[0]; }
  ChatMessage& back() { return (*this)[size_ - 1]; }

  void push_back(ChatMessage message);
  void reserve(std::size_t /*capacity*/) {}  // blocks are allocated as they fill
  void clear();

  // The first position at or after 0 whose server (or client) message ID equals id and for which
  // match(message) holds; kNone when none, and always for an empty id.
  template <class Match>
  std::size_t FindServerId(std::string_view id, Match match) const {
    return Find(server_index_, &ChatMessage::server_message_id, id, match);
  }
  template <class Match>
  std::size_t FindClientId(std::string_view id, Match match) const {
    return Find(client_index_, &ChatMessage::client_message_id, id, match);
  }

  // Builds the ID index when a copy or a writable access left the list without one.
  void EnsureIndexed();
  // Whether lookups use the index rather than visiting every message.
  bool IsIndexed() const noexcept { return indexed_; }
  // Changes of one message that keep the index.
  void SetServerIdAndState(std::size_t position, std::string server_message_id, DeliveryState state);
  void SetDeliveryState(std::size_t position, DeliveryState state);

 private:
  using Block = std::vector<ChatMessage>;

  // Positions of messages by the hash of one of their IDs; positions sharing a hash are chained
  // in ascending order. Messages with an empty ID are not indexed.
  struct IdIndex {
    std::unordered_map<std::size_t, std::size_t> first;
    std::vector<std::size_t> next;

    void Add(std::size_t hash, std::size_t position);
    void Remove(std::size_t hash, std::size_t position);
    void Clear() noexcept {
      first.clear();
      next.clear();
    }
  };

  static std::size_t HashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

  template <class Match>
  std::size_t Find(const IdIndex& index, std::string ChatMessage::*field, std::string_view id, Match& match) const {
    if (id.empty()) return kNone;
    if (!indexed_) {
      for (std::size_t position = 0; position < size_; ++position) {
        const ChatMessage& message = (*this)[position];
        if (message.*field == id && match(message)) return position;
      }
      return kNone;
    }
    const auto found = index.first.find(HashOf(id));
    for (std::size_t position = found == index.first.end() ? kNone : found->second; position != kNone;
         position = index.next[position]) {
      const ChatMessage& message = (*this)[position];
      if (message.*field == id && match(message)) return position;
    }
    return kNone;
  }

  // Number of messages in the shared full blocks.
  std::size_t Shared() const noexcept { return blocks_.size() * kBlockMessages; }
  // The message at position, after giving this list its own copy of a shared block.
  ChatMessage& Writable(std::size_t position);
  void IndexMessage(std::size_t position);
  void DropIndex();
  // Leaves a moved-from list empty and usable.
  void Reset() noexcept;

  std::vector<std::shared_ptr<const Block>> blocks_;
  Block tail_;  // fewer than kBlockMessages messages
  std::size_t size_ = 0;
  bool indexed_ = true;  // an empty list is indexed
  IdIndex server_index_;
  IdIndex client_index_;
};

}  // namespace zelk::tui

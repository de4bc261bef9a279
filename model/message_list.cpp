/*
 * Keeps chat messages in blocks of kBlockMessages: full blocks sit behind shared pointers to const
 * and are shared between copies, while the partly filled tail_ belongs to this list alone.
 * push_back fills the tail and turns it into a new immutable block once it is full. Any write to a
 * message in a full block first repoints this list's slot at a private copy of that block. Two
 * IdIndex chains map hashes of server and client message IDs to positions; push_back and the Set
 * methods keep them, writable operator[] drops them, and EnsureIndexed rebuilds them.
 */
#include "model/message_list.h"

#include <utility>

namespace zelk::tui {

MessageList::MessageList(std::initializer_list<ChatMessage> messages) {
  for (const ChatMessage& message : messages) push_back(message);
}

MessageList::MessageList(std::vector<ChatMessage> messages) {
  for (ChatMessage& message : messages) push_back(std::move(message));
}

// The copy shares the full blocks and copies only the tail; unless empty it starts unindexed, so
// lookups scan every message until EnsureIndexed runs.
MessageList::MessageList(const MessageList& other)
    : blocks_(other.blocks_), tail_(other.tail_), size_(other.size_), indexed_(other.size_ == 0) {}

MessageList::MessageList(MessageList&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      tail_(std::move(other.tail_)),
      size_(std::exchange(other.size_, 0)),
      indexed_(std::exchange(other.indexed_, true)),
      server_index_(std::move(other.server_index_)),
      client_index_(std::move(other.client_index_)) {
  // Moved-from members are left in an unspecified state, so Reset empties the source and marks it
  // indexed again.
  other.Reset();
}

MessageList& MessageList::operator=(MessageList&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    tail_ = std::move(other.tail_);
    size_ = std::exchange(other.size_, 0);
    indexed_ = std::exchange(other.indexed_, true);
    server_index_ = std::move(other.server_index_);
    client_index_ = std::move(other.client_index_);
    other.Reset();
  }
  return *this;
}

MessageList& MessageList::operator=(const MessageList& other) {
  // A full copy is built first and then moved in, so the copy constructor's rules about indexing
  // apply here too.
  if (this != &other) *this = MessageList(other);
  return *this;
}

MessageList& MessageList::operator=(std::initializer_list<ChatMessage> messages) {
  return *this = MessageList(messages);
}

MessageList& MessageList::operator=(std::vector<ChatMessage> messages) {
  return *this = MessageList(std::move(messages));
}

ChatMessage& MessageList::operator[](std::size_t position) {
  // The index goes before the reference is handed out, because the caller may change either ID
  // through it.
  DropIndex();
  return Writable(position);
}

ChatMessage& MessageList::Writable(std::size_t position) {
  // Tail writes need no copy: with two full blocks (Shared() is 128), position 130 is tail_[2].
  if (position >= Shared()) return tail_[position - Shared()];
  std::shared_ptr<const Block>& shared = blocks_[position / kBlockMessages];
  // Each write into a full block copies the whole block and repoints this list's slot at it,
  // whether or not another list shares it; other lists keep the old block.
  auto own = std::make_shared<Block>(*shared);
  ChatMessage& message = (*own)[position % kBlockMessages];
  shared = std::move(own);
  return message;
}

void MessageList::push_back(ChatMessage message) {
  if (tail_.empty()) tail_.reserve(kBlockMessages);
  tail_.push_back(std::move(message));
  ++size_;
  // An unindexed list stays unindexed here; its lookups keep scanning until EnsureIndexed.
  if (indexed_) IndexMessage(size_ - 1);
  if (tail_.size() == kBlockMessages) {
    // tail_ is assigned afresh because a moved-from vector's contents are unspecified.
    blocks_.push_back(std::make_shared<const Block>(std::move(tail_)));
    tail_ = Block();
  }
}

void MessageList::clear() { *this = MessageList(); }

void MessageList::Reset() noexcept {
  blocks_.clear();
  tail_.clear();
  size_ = 0;
  indexed_ = true;
  server_index_.Clear();
  client_index_.Clear();
}

void MessageList::EnsureIndexed() {
  if (indexed_) return;
  server_index_.Clear();
  client_index_.Clear();
  // Room to grow, so that the messages that follow a rebuild do not pay for a rehash of all.
  server_index_.first.reserve(2 * size_);
  client_index_.first.reserve(2 * size_);
  // Set before the loop because IndexMessage records entries unconditionally; its first call
  // already grows next to the full size_.
  indexed_ = true;
  for (std::size_t position = 0; position < size_; ++position) IndexMessage(position);
}

void MessageList::SetServerIdAndState(std::size_t position, std::string server_message_id, DeliveryState state) {
  // Writable, not the public operator[], so the index survives this change.
  ChatMessage& message = Writable(position);
  message.delivery_state = state;
  // The old ID's entry must be removed before the ID is overwritten, since Remove finds the chain
  // by the old hash.
  if (indexed_ && !message.server_message_id.empty()) {
    server_index_.Remove(HashOf(message.server_message_id), position);
  }
  message.server_message_id = std::move(server_message_id);
  if (indexed_ && !message.server_message_id.empty()) {
    server_index_.Add(HashOf(message.server_message_id), position);
  }
}

void MessageList::SetDeliveryState(std::size_t position, DeliveryState state) {
  Writable(position).delivery_state = state;
}

void MessageList::IndexMessage(std::size_t position) {
  const ChatMessage& message = std::as_const(*this)[position];
  // Every position needs a next slot, including the one being added.
  server_index_.next.resize(size_, kNone);
  client_index_.next.resize(size_, kNone);
  if (!message.server_message_id.empty()) server_index_.Add(HashOf(message.server_message_id), position);
  if (!message.client_message_id.empty()) client_index_.Add(HashOf(message.client_message_id), position);
}

void MessageList::DropIndex() {
  if (!indexed_) return;
  indexed_ = false;
  server_index_.Clear();
  client_index_.Clear();
}

void MessageList::IdIndex::Add(std::size_t hash, std::size_t position) {
  const auto [found, inserted] = first.try_emplace(hash, position);
  if (inserted) {
    // A new hash starts its own chain, which ends at this position.
    next[position] = kNone;
    return;
  }
  // Keep the chain in ascending order; new messages go to its end, which is almost always at once.
  std::size_t* link = &found->second;
  while (*link != kNone && *link < position) link = &next[*link];
  // Walks past smaller positions: for chain 3→7, adding 5 stops at the link holding 7, giving
  // next[5]=7 and next[3]=5; adding 10 reaches the end and appends.
  next[position] = *link;
  *link = position;
}

void MessageList::IdIndex::Remove(std::size_t hash, std::size_t position) {
  const auto found = first.find(hash);
  if (found == first.end()) return;
  std::size_t* link = &found->second;
  while (*link != kNone && *link != position) link = &next[*link];
  // A position not in the chain leaves the index unchanged.
  if (*link == kNone) return;
  *link = next[position];
  next[position] = kNone;
  // An emptied chain loses its map entry, so stale hashes do not accumulate in first.
  if (found->second == kNone) first.erase(found);
}

}  // namespace zelk::tui

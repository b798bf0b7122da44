#pragma once

/// The order of hearing kept by the bounded memories: a list record with
/// `newest` and `oldest` entry pointers, and entries with `newer` and `older`
/// pointers, linked from the most to the least recently used.

/// Takes `entry` out of `list`'s order.
template <typename List, typename Entry>
void recency_detach(List& list, Entry& entry) {
  (entry.newer ? entry.newer->older : list.newest) = entry.older;
  (entry.older ? entry.older->newer : list.oldest) = entry.newer;
  entry.newer = entry.older = nullptr;
}

/// Puts the unlinked `entry` first in `list`'s order, as the most recent.
template <typename List, typename Entry>
void recency_link_newest(List& list, Entry& entry) {
  entry.older = list.newest;
  entry.newer = nullptr;
  (list.newest ? list.newest->newer : list.oldest) = &entry;
  list.newest = &entry;
}

/// Makes the linked `entry` the most recent of `list`.
template <typename List, typename Entry>
void recency_mark_used(List& list, Entry& entry) {
  if (list.newest == &entry) return;
  recency_detach(list, entry);
  recency_link_newest(list, entry);
}

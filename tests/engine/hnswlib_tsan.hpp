#pragma once
// What ThreadSanitizer is told about hnswlib, for every test program that builds the vector index
// on several threads (training the engine's name index does). Include it once per program.

#if defined(VORLAN_TSAN)
// hnswlib 0.6.2 draws each new element's level from one shared random engine without a lock
// (HierarchicalNSW::getRandomLevel, called by addPoint on every inserting thread). The race can
// only make two insertions draw the same level; the engine's state is one aligned word, so no torn
// value or memory fault follows.
// An insertion that draws a level above the graph's top writes the entry point under the graph's
// global lock, while every other insertion reads it just after dropping that lock
// (HierarchicalNSW::addPoint). The entry point is one aligned 4-byte id, so a reader gets the old
// entry point or the new one, each a linked element from whose level the reader descends; it is
// seen rarely, when two threads insert as the graph grows a level.
// Both races are in hnswlib's own insertion, so they are suppressed by its function names; the
// engine's own accesses around the insertions (the workers' scratch rows, the labels, the search)
// stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:hnswlib::HierarchicalNSW<float>::getRandomLevel\n"
         "race:hnswlib::HierarchicalNSW<float>::addPoint\n";
}
// hnswlib's insertion locks one mutex per graph node it visits, and the deadlock detector runs every
// such lock through one global spin lock, which turns this test into tens of minutes. What it
// reports is the order "element's own lock, then the graph's global lock" on one thread against
// "global lock, then a visited element's lock" on another; an element is only reachable by other
// searches once linked, and its inserter links it after taking the global lock, so the cycle cannot
// close. Data races are still detected.
extern "C" const char* __tsan_default_options() { return "detect_deadlocks=0"; }
#endif

// Random valid values of any protocol type, walking its TypeNodes. Every
// CHOICE leans toward the alternatives whose subtree still holds the most
// alternatives not taken, so a few hundred values reach all of them. Lists
// have 0 to 3 elements (within their SIZE), unbounded INTEGERs stay within
// 32 bits with their edges drawn often, texts are printable ASCII.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Lib/ASN1/ucf/coderexport.h"

class MessageGenerator {
 public:
  explicit MessageGenerator(uint32_t seed) : rng_(seed) {}

  // Fills a zeroed value of the type; release it with ValueFree.
  void Fill(const TypeNode* type, void* value) { Fill(type, value, 0); }

  // The alternatives (CHOICE node, index) below `type` not taken so far.
  std::vector<std::string> NotTaken(const TypeNode* type) const;

 private:
  using Alt = std::pair<const TypeNode*, uint32_t>;

  void Fill(const TypeNode* t, void* v, int depth);
  void FillText(const TypeNode* t, void* v);
  int32_t Integer(const IntegerInfo& info);
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
  uint32_t PickAlternative(const TypeNode* choice);
  // Alternatives not taken in the subtree of `t` (each CHOICE node once).
  uint32_t Pending(const TypeNode* t, std::set<const TypeNode*>& seen) const;
  void Collect(const TypeNode* t, std::set<const TypeNode*>& seen, std::vector<std::string>& out) const;

  std::mt19937 rng_;
  std::set<Alt> taken_;
  std::set<Alt> enumTaken_;
};

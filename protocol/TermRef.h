#pragma once
// A termination's reference in a message: its side (incoming or outgoing)
// and its id, one alternative of the CHOICE each.
#include <cstdint>

#include "protocol/TermModule.h"

inline void SetTermReference(TermReference& ref, bool incoming, int32_t id) {
  ref.index = incoming ? TermReference_incoming : TermReference_outgoing;
  if (incoming)
    ref.incoming = id;
  else
    ref.outgoing = id;
}

inline bool IsIncomingReference(const TermReference& ref) { return ref.index == TermReference_incoming; }

// The id of either side; 0 for an alternative this module does not know.
inline int32_t TermReferenceId(const TermReference& ref) {
  switch (ref.index) {
    case TermReference_incoming: return ref.incoming;
    case TermReference_outgoing: return ref.outgoing;
  }
  return 0;
}

/*
 * Works through a scratch block as large as the value; on success the target takes over its list
 * nodes, so the last step frees the block alone.
 */
#include "protocol/ValueEngine.h"

#include "Lib/ASN1/per/coderperdecode.h"

int ValueDecode(const TypeNode* type, OctetString encoding, void* target, size_t size) {
  void* scratch = Value_Alloc(static_cast<uint32_t>(size));
  int code = PERDecodeFromMemory(encoding, type, scratch);
  if (code == 0)
    ValueAssign(type, target, scratch, ASSIGN_FREE_OLD | ASSIGN_MARK_VARIABLE | ASSIGN_DECODED);
  else
    ValueFree(type, scratch);  // a failed decoding leaves the target as it was
  Value_Free(&scratch);
  return code;
}

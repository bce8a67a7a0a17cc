// Value run-time of the protocol module: zeroing allocation, the assignment
// flags, marked character strings, byte and bit strings, conversions, time
// values, object identifier lists, integer modulo and pooled records.
//
// Ownership: a heap part is temporary (made for one use) or variable (held by
// a value). A Charstring carries its state in its mark byte ('T' temporary,
// anything else variable); OctetString, BitString and SequenceOf in
// isVariable. An operation that reads a value frees each temporary operand
// before it returns (each distinct part once) and never frees a variable one.
// No operation reports an error, throws or locks.
#pragma once

#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"

// ------------------------------------------------------------ assignment flags

typedef uint8_t AssignFlags;

constexpr AssignFlags ASSIGN_ALWAYS_COPY = 0x01;    // copy the source's heap parts
constexpr AssignFlags ASSIGN_COPY_VARIABLE = 0x02;  // copy a variable source, take over a temporary one
constexpr AssignFlags ASSIGN_DECODED = 0x04;        // carried by the generated decoders; tested by no operation
constexpr AssignFlags ASSIGN_MARK_VARIABLE = 0x08;  // the target becomes variable (else temporary)
constexpr AssignFlags ASSIGN_FREE_OLD = 0x10;       // free the target's old parts first

// ---------------------------------------------------------------------- heap

// n zeroed octets from the coder's heap; n = 0 gives null.
void* Value_Alloc(uint32_t n);

// Frees *pointerVariable (nothing for null) and sets it to null.
void Value_Free(void** pointerVariable);

template <class T>
inline void Value_Free(T** pointerVariable) {
  void* p = *pointerVariable;
  Value_Free(&p);
  *pointerVariable = nullptr;
}

// ---------------------------------------------------------- character strings

void Charstring_Assign(Charstring* target, Charstring source, AssignFlags flags);
void Charstring_Free(Charstring* s);
int Charstring_Equal(Charstring a, Charstring b);
Charstring Charstring_MakeChar(char c);
char* Charstring_Modify(Charstring* s, int32_t i);
char Charstring_Extract(Charstring s, int32_t i);
Charstring Charstring_Concat(Charstring a, Charstring b);
char Charstring_First(Charstring s);
char Charstring_Last(Charstring s);
int32_t Charstring_Length(Charstring s);
Charstring Charstring_Substring(Charstring s, int32_t start, int32_t count);

// ------------------------------------------------------------- single octets

int Octet_BitTest(uint8_t octet, int32_t n);
uint8_t Octet_FromBitText(Charstring text);
uint8_t Octet_FromHexText(Charstring text);

// ------------------------------------- byte strings (OctetString and BitString)

void OctetString_Free(OctetString* s);
void OctetString_Assign(OctetString* target, OctetString source, AssignFlags flags);
int OctetString_Equal(OctetString a, OctetString b);
uint8_t* OctetString_Modify(OctetString* s, int32_t i);
uint8_t OctetString_Extract(OctetString s, int32_t i);
OctetString OctetString_Make(uint8_t b);
int32_t OctetString_Length(OctetString s);
uint8_t OctetString_First(OctetString s);
uint8_t OctetString_Last(OctetString s);
OctetString OctetString_Concat(OctetString a, OctetString b);
OctetString OctetString_Substring(OctetString s, int32_t start, int32_t count);

// --------------------------------------------------------------- bit strings

BitString BitString_Not(BitString a);
BitString BitString_And(BitString a, BitString b);
BitString BitString_Or(BitString a, BitString b);
BitString BitString_Xor(BitString a, BitString b);
BitString BitString_Implies(BitString a, BitString b);

// --------------------------------------------------------------- conversions

BitString BitString_FromBitText(Charstring text);
BitString BitString_FromHexText(Charstring text);
BitString BitString_FromOctetString(OctetString s);
OctetString OctetString_FromBitText(Charstring text);
OctetString OctetString_FromHexText(Charstring text);
OctetString OctetString_FromBitString(BitString s);

// --------------------------------------------------------------- time values

struct Time {
  int32_t seconds;
  int32_t nanoseconds;
};

Time Time_Add(Time a, Time b);
Time Time_Negate(Time t);
Time Time_Multiply(Time t, double factor);
Time Time_Divide(Time t, double divisor);
int Time_Less(Time a, Time b);
int Time_LessEqual(Time a, Time b);
int Time_Equal(Time a, Time b);
Time Time_Make(int32_t seconds, int32_t nanoseconds);

// ------------------------------------------------------ object identifier lists

ObjectIdentifier ObjectIdentifier_Make(uint32_t arc);
ObjectIdentifier ObjectIdentifier_Concat(ObjectIdentifier a, ObjectIdentifier b);
void ObjectIdentifier_AppendNodes(ObjectIdentifier* target, ObjectIdentifier source);
void ObjectIdentifier_Assign(ObjectIdentifier* target, ObjectIdentifier source, AssignFlags flags);
// Frees every node and zeroes the list; fits any list whose elements have no
// heap parts.
void ObjectIdentifier_Free(ObjectIdentifier* list);
ObjectIdentifier ObjectIdentifier_Empty();
int32_t ObjectIdentifier_Length(ObjectIdentifier list);
uint32_t ObjectIdentifier_First(ObjectIdentifier list);
uint32_t ObjectIdentifier_Last(ObjectIdentifier list);
ObjectIdentifier ObjectIdentifier_Substring(ObjectIdentifier list, int32_t start, int32_t count);
uint32_t* ObjectIdentifier_Modify(ObjectIdentifier* list, int32_t i);
uint32_t ObjectIdentifier_Extract(ObjectIdentifier list, int32_t i);
int ObjectIdentifier_Equal(ObjectIdentifier a, ObjectIdentifier b);

// ------------------------------------------------------------- CHOICE indexes

// Whether a CHOICE's index names one of its alternatives, the positions 0 to
// count - 1 (count: the type's <Type>_AlternativeCount). The decoder's value
// check lets no other index through, but a value built or copied elsewhere
// holds any word. A switch over an index tests it first, where it must
// handle another, so that it needs no default and the compiler names an
// alternative it leaves out.
template <class Alternative>
constexpr bool IsAlternative(Alternative index, Alternative count) {
  return static_cast<int32_t>(index) >= 0 && static_cast<int32_t>(index) < static_cast<int32_t>(count);
}

// -------------------------------------------------------------------- others

// a modulo |b| in 0..|b|-1; 0 when b is 0.
int32_t Integer_Mod(int32_t a, int32_t b);
// Returns *word and sets it to 0.
int32_t Value_Take(int32_t* word);
// Ends the process with exit status 0.
[[noreturn]] void Runtime_Halt();

// --------------------------------------------------------------------- pools
// Free lists of records described by descriptors. Each New operation takes
// the first record of the applicable free list or allocates a zeroed record
// of the descriptor's RecordSize (at least the record header's size).

struct PoolInstance;
struct PoolFrame;

struct PoolIdentity {
  int32_t kind;                 // 1 for an instance, 0 for the null identity
  PoolInstance** handle;        // the instance's handle cell
};

struct PoolInstanceDescriptor {
  uint32_t RecordSize;
  PoolInstance* FreeList;
  PoolInstance* ActiveList;
  int32_t Value;                          // stored into each new record
  PoolInstanceDescriptor* Base;           // value and release when this has none
  void (*Release)(void* record);
};

// Header of every instance record; working fields follow up to RecordSize.
struct PoolInstance {
  PoolInstance* next;                     // active or free list
  PoolInstance* prev;                     // active list
  PoolInstanceDescriptor* descriptor;
  PoolInstance** handle;                  // handle cell: points at this record
  PoolInstance* ringNext;                 // ring list of its own
  PoolInstance* ringPrev;
  PoolFrame* currentFrame;                // top of the frame stack
  int32_t descriptorValue;
  int32_t value;
  PoolInstance** creator;                 // the creator's handle cell, or null
  PoolIdentity offspring;
};

struct PoolFrameDescriptor {
  uint32_t RecordSize;
  PoolFrame* FreeList;
  int32_t Value;
  PoolFrameDescriptor* Base;
  void (*Release)(void* record);
};

struct PoolFrame {
  PoolFrame* next;                        // owner's frame stack or free list
  PoolInstance* owner;
  PoolFrameDescriptor* descriptor;
  int32_t value;
};

struct PoolSignal;

struct PoolSignalDescriptor {
  uint8_t Kind;
  uint32_t RecordSize;
  PoolSignal* FreeList;
  void (*Release)(void* record);
};

struct PoolSignal {
  PoolSignal* next;
  PoolSignal* prev;
  PoolSignalDescriptor* descriptor;
  int32_t values[4];
};

struct PoolRecord;

struct PoolRecordDescriptor {
  uint32_t RecordSize;
  PoolRecord* FreeList;
  int32_t InitialValue;
  void (*Release)(void* record);
};

struct PoolRecord {
  PoolRecord* next;
  PoolRecordDescriptor* descriptor;
  int32_t field;                          // receives the descriptor's InitialValue
};

struct PoolRecordHolder {
  PoolRecord* first;
  PoolRecordHolder* current;              // current sub-holder, or null
};

PoolIdentity Pool_NewInstance(PoolInstanceDescriptor* descriptor, int32_t value,
                              PoolInstance* creator);
void Pool_ReleaseInstance(PoolIdentity identity);
PoolFrame* Pool_NewFrame(PoolFrameDescriptor* descriptor, PoolInstance* owner);
void Pool_ReleaseFrame(PoolFrame** frame);
PoolSignal* Pool_NewSignal(PoolSignalDescriptor* descriptor, int32_t v1, int32_t v2,
                           int32_t v3, int32_t v4);
void Pool_ReleaseSignal(PoolSignal** signal);
void Pool_DiscardSignal(PoolSignal** signal);
PoolRecord* Pool_NewRecord(PoolRecordDescriptor* descriptor);
void Pool_ReleaseRecord(PoolRecordHolder* holder);

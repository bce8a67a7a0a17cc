// Hand-made type descriptors of every form the coder handles, encodings of
// their values drawn at and past every bound, and the comparison of the
// walks of the plans with the walks along the nodes over one encoding.
// Shared by the coder's differential test and its second fuzz target.
//
// The forms: INTEGER in every short and long form, with and without
// extension; ENUMERATED root and extension items; every size form (fixed,
// constrained, general, large bounds) with and without extension for OCTET
// STRING, BIT STRING, character strings and lists; every permitted alphabet
// form and character string kind; REAL, BOOLEAN, NULL, OBJECT IDENTIFIER;
// SEQUENCE with presence bits, single additions, additions after a second
// marker, extension groups, deep nesting and the presence kinds; SET, SET
// OF; CHOICE with and without extension, absent alternatives and tags out
// of order; OPEN with and without a table; lists appended in place and
// deferred; recursive types. Each scalar and string form also stands as a
// member of a SEQUENCE (the plans' flattened steps).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/coderexport.h"

namespace forms {

struct Form {
  const char* name;
  const TypeNode* type;
  uint32_t size;  // octets of a value record
};

// Every form, in a fixed order (the fuzz target's first octet picks one).
const std::vector<Form>& All();

// Declares the appends that do what the value run-time's do, so that their
// lists are built in place; before any plan of the table is made.
void Init();

// A complete encoding of a value of the type, its numbers, counts, indexes
// and lengths drawn from the edges of their bounds (and past them, where
// the wire can carry it) or at random.
std::vector<uint8_t> Draw(const TypeNode* type, std::mt19937& rng);

// "" when the walks of the plans and along the nodes agree on the octets:
// the decoding's code, reports and value (from a memory buffer, from a
// buffer of another kind and from one whose refill routine hands one chunk
// of `refillChunk` octets a call, 0 for none); for a value that decodes, the
// encoding's code, reports and octets, with `wrongValues` also with each of
// its words, flags, marks and lengths made wrong.
std::string Disagreement(const Form& form, const std::vector<uint8_t>& octets, uint32_t refillChunk,
                         bool wrongValues);

// Releases what a decoding linked into a value of the type.
void Free(const TypeNode* type, void* value);

std::string Hex(const std::vector<uint8_t>& octets);

}  // namespace forms

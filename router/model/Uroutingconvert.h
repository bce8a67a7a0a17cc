#pragma once
// The conversions of the unit Uroutingrecords: decoded protocol values into
// its plain records, for the router's inbound dispatch. Kept apart from the
// records so that the model's and the plug-ins' headers reach no protocol
// header.
//
// The conversions read decoded values in place: texts and lists of a decoded
// message are temporaries of the message and are never handed to an operation
// that would take them over.
#include <cstdint>
#include <functional>
#include <string>

#include "protocol/MediaModule.h"
#include "protocol/TermModule.h"
#include "router/model/Uroutingrecords.h"

// Log closure of the conversions: (level, line). The router installs one that
// writes through its own level filter; the record lines are level 4. Empty:
// nothing is logged.
using TRecordLogProc = std::function<void(int32_t level, const std::string& text)>;
extern TRecordLogProc RecordLogProc;

// A text of the coder, its marker first, as a plain text; null or empty gives
// an empty text.
std::string CoderText(Charstring text);

tTermReplyResult ConvertResult(const TermResult& result);
// Fills info from a state report; its parameters through ConvertTermParams.
void ConvertTermState(const TermInformation& information, tTermStateInfo& info);
// Fills out with the kind and a new record; out must hold no record.
void ConvertTermParams(const TermParams& params, tTermTypeParams& out);
void ConvertProceeding(const TermProceeding& proceeding, tTermProceedingParams& out);
void ConvertMediaResult(const MediaResult& result, tMediaReplyResult& out);

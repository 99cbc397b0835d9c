#pragma once
// Command line of vireon-send: options, the message number and the fields
// of the request block; and the decoding of an answer for --decode.
#include <vector>

#include "MyMemoryBlock.h"
#include "String.h"

struct SendArgs {
    String to = "QMTSER";
    String as;               // empty: a name of its own (VIREON-SEND-<pid>)
    int timeoutMs = 10000;
    std::vector<String> decode;  // field types for --decode; empty: print hex
    long number = 0;
    MyMemoryBlock block;
    bool help = false;       // --help: print the usage and exit
};

// Parses the arguments after the program name. On failure error says why.
bool ParseSendArgs(const std::vector<String>& args, SendArgs& out, String& error);

// Appends one FIELD (c:N uc:N s:N us:N i:N l:N f:X S:TEXT t:TEXT x:HEX).
bool AppendField(const String& field, MyMemoryBlock& block, String& error);

// Splits "c,i,S" into types; known types are c uc s us i l f S t, x (every
// remaining byte) and xN (N bytes), each with an optional repeat count in
// front ("36f": 36 times f).
bool ParseDecodeTypes(const String& list, std::vector<String>& types, String& error);

// One line per type. False when the answer is shorter than the types say
// (the lines decoded so far are kept).
bool DecodeAnswer(const std::vector<String>& types, MyMemoryBlock answer, std::vector<String>& lines);

extern const char* const kSendUsage;

#pragma once
// Strict JSON reading and exact JSON writing for every store and every payload:
// the one include for their users, which brings the document (json/value.h),
// the strict reader with its error positions (json/read.h), the exact writer
// and its inverse checks (json/write.h), UTF-8 validation (json/utf8.h) and
// the typed field readers (json/fields.h).
//
// Reading accepts exactly one JSON value with nothing but whitespace around it;
// duplicate keys in one object, text that is not UTF-8, malformed JSON and
// trailing text are errors whose text names the line and column (and is
// itself valid UTF-8, whatever the input). Objects keep
// their keys in document order. Writing keeps keys in insertion order (records
// insert them in declaration order) and writes non-ASCII characters as UTF-8.

#include "json/fields.h"
#include "json/read.h"
#include "json/utf8.h"
#include "json/value.h"
#include "json/write.h"

#pragma once
// The one place the tool includes RapidJSON. Its internal stacks start empty with null pointers
// and add offsets to them before the first allocation; that is harmless on every compiler we
// build with, but clang's pointer-overflow check reports it, so that one check is switched off
// for RapidJSON's own functions (and for nothing else) where clang is the compiler.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#if defined(__clang__)
#pragma clang attribute pop
#endif

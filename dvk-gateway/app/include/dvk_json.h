/*
 * dvk_json.h - RapidJSON as the gateway uses it: its asserts are off, so
 * every caller checks a value's kind before reading it, and no answer of
 * the parameter server can abort the gateway.
 */
#ifndef DVK_JSON_H
#define DVK_JSON_H

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) ((void)0)
#endif
#define RAPIDJSON_HAS_STDSTRING 1
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#endif

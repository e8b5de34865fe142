#pragma once
// Marks the public API of libtavrix.so; everything else is hidden.
#if defined(_WIN32)
#if defined(TAVRIX_BUILDING_LIBRARY)
#define TAVRIX_API __declspec(dllexport)
#else
#define TAVRIX_API __declspec(dllimport)
#endif
#else
#define TAVRIX_API __attribute__((visibility("default")))
#endif

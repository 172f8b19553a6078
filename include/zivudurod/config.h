/* Version and export macros shared by every public header. Plain C++11. */
#ifndef ZIVUDUROD_CONFIG_H
#define ZIVUDUROD_CONFIG_H

/* The package version; CMake reads these three lines. The fixed streams
 * print their own version line, which does not follow these. */
#define ZIVUDUROD_VERSION_MAJOR 1
#define ZIVUDUROD_VERSION_MINOR 2
#define ZIVUDUROD_VERSION_PATCH 0
#define ZIVUDUROD_VERSION_STRING "1.2.0"

/* ZIVUDUROD_STATIC: defined by a static build and its users. On Windows
 * the DLL is built with ZIVUDUROD_BUILDING (exports) and its users import. */
#if defined(ZIVUDUROD_STATIC)
#define ZIVUDUROD_API
#elif defined(_WIN32)
#if defined(ZIVUDUROD_BUILDING)
#define ZIVUDUROD_API __declspec(dllexport)
#else
#define ZIVUDUROD_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define ZIVUDUROD_API __attribute__((visibility("default")))
#else
#define ZIVUDUROD_API
#endif

#endif

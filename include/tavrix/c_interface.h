#ifndef TAVRIX_C_INTERFACE_H
#define TAVRIX_C_INTERFACE_H
/* The flat C interface of the driver: one function per member of the driver
 * object, over an opaque handle. C11; also usable from C++.
 *
 *   c_classic_handle h = c_classic_init("till-1");
 *   Set_ConnectionURI(h, "tcp://192.168.1.20:7778", SIZE_MAX);
 *   if (Connect(h) == 0) Beep(h);
 *   char text[256];
 *   size_t length = Get_ResultCodeDescription(h, text, sizeof text);
 *   c_classic_deinit(h);
 *
 * Methods: int Name(handle), the result code (also in ResultCode); -8 on a
 *   null handle, and -8 without any effect when called from inside a
 *   property callback of the same object.
 * The calls on one handle are serialised: one object may be used from
 *   several threads (not while c_classic_deinit runs).
 * Scalar getters return the value; scalar setters take it unchanged.
 * Text getters: size_t Get_X(handle, char* buffer, size_t capacity) copy at
 *   most capacity - 1 bytes followed by a NUL (nothing with capacity 0, when
 *   buffer may be null) and return the full length of the text; the text was
 *   cut when the result is capacity or more.
 * Byte-array getters: size_t Get_X(handle, uint8_t* buffer, size_t capacity)
 *   copy at most capacity bytes, no terminator, and return the full size.
 * Text setters: void Set_X(handle, const char* text, size_t length); length
 *   SIZE_MAX means the text ends at its first NUL.
 * Byte-array setters: void Set_X(handle, const uint8_t* data, size_t length).
 * A null pointer with a non-zero length is taken as an empty value; a getter
 *   given a null buffer writes nothing and still returns the full length.
 * No function lets an exception out. */

#include "tavrix/c_interface_tables.h"
#include "tavrix/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One driver object. */
typedef struct c_classic_slot* c_classic_handle;

/* Receives one formatted log line (line end included) and its length in bytes. */
typedef void (*c_classic_log_callback)(const char* text, size_t length);
/* Receives the handle given at registration and the changed property's name. */
typedef void (*c_classic_property_changed_callback)(c_classic_handle handle, const char* name, size_t length);

/* Creates a driver object; name (UTF-8, may be null) names its logger "ci_<name>".
 * Returns null when the object cannot be created. */
TAVRIX_API c_classic_handle c_classic_init(const char* name);
/* Destroys the driver object (disconnecting it); null does nothing. */
TAVRIX_API void c_classic_deinit(c_classic_handle handle);

/* Process-wide host log callback; null drops the lines. The library's log goes
 * to it only when the first call comes before the first c_classic_init. */
TAVRIX_API void setLogCallback(c_classic_log_callback callback);
/* Called with the name of every property whose value the library changes;
 * null removes the callback. */
TAVRIX_API void setPropertyChangedCallback(c_classic_handle handle,
                                           c_classic_property_changed_callback callback);

/* Members of their own shape. */
TAVRIX_API bool MethodSupported(c_classic_handle handle);
TAVRIX_API bool PropertySupported(c_classic_handle handle);
TAVRIX_API void SetFieldMaxValue(c_classic_handle handle, int value);
TAVRIX_API void SetFieldMinValue(c_classic_handle handle, int value);

#define TAVRIX_C_DECLARE(Kind, Function, Result, Parameters) \
    TAVRIX_API Result Function(c_classic_handle handle Parameters);

/* Second name of AutoEoD, and the library version as numbers. */
TAVRIX_C_EXTRA_ACCESSORS(TAVRIX_C_DECLARE, TAVRIX_C_DECLARE)

/* Methods. */
#define TAVRIX_METHOD(Name, Operation, State, CInterface) \
    TAVRIX_C_IF_METHOD_##CInterface(TAVRIX_API int Name(c_classic_handle handle);)
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD

/* Property getters and setters. */
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) \
    TAVRIX_C_ROW(TAVRIX_C_DECLARE, TAVRIX_C_DECLARE, Name, Kind, Access)
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY

#undef TAVRIX_C_DECLARE

#ifdef __cplusplus
}
#endif

#endif

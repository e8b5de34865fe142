#ifndef TAVRIX_C_INTERFACE_TABLES_H
#define TAVRIX_C_INTERFACE_TABLES_H
/* Helpers that turn the rows of the property and method catalogues
 * (tavrix/classic_interface_properties.def, tavrix/classic_interface_methods.def)
 * into C function shapes. Plain C preprocessor: usable from C and C++.
 *
 * Per property kind:
 *   TAVRIX_C_GET_TYPE_<Kind>    result type of the getter
 *   TAVRIX_C_GET_PARAMS_<Kind>  getter parameters after the handle
 *   TAVRIX_C_SET_PARAMS_<Kind>  setter parameters after the handle
 * Texts and byte arrays are read into a caller's buffer (getters) and given
 * as a pointer and a length (setters). */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Interface enumerations cross the C boundary as 32-bit integers. */
typedef int32_t TBarcodeAlignment;
typedef int32_t TBinaryConversion;
typedef int32_t TCodePage;
typedef int32_t TConnectionType;
typedef int32_t TFinishDocumentMode;

#define TAVRIX_C_GET_TYPE_Int int
#define TAVRIX_C_GET_TYPE_IntFlag int
#define TAVRIX_C_GET_TYPE_UInt unsigned int
#define TAVRIX_C_GET_TYPE_Bool bool
#define TAVRIX_C_GET_TYPE_Int64 int64_t
#define TAVRIX_C_GET_TYPE_Time int64_t
#define TAVRIX_C_GET_TYPE_UInt64 uint64_t
#define TAVRIX_C_GET_TYPE_Double double
#define TAVRIX_C_GET_TYPE_TBarcodeAlignment TBarcodeAlignment
#define TAVRIX_C_GET_TYPE_TBinaryConversion TBinaryConversion
#define TAVRIX_C_GET_TYPE_TCodePage TCodePage
#define TAVRIX_C_GET_TYPE_TConnectionType TConnectionType
#define TAVRIX_C_GET_TYPE_TFinishDocumentMode TFinishDocumentMode
#define TAVRIX_C_GET_TYPE_String size_t
#define TAVRIX_C_GET_TYPE_Bytes size_t

#define TAVRIX_C_GET_PARAMS_Int
#define TAVRIX_C_GET_PARAMS_IntFlag
#define TAVRIX_C_GET_PARAMS_UInt
#define TAVRIX_C_GET_PARAMS_Bool
#define TAVRIX_C_GET_PARAMS_Int64
#define TAVRIX_C_GET_PARAMS_Time
#define TAVRIX_C_GET_PARAMS_UInt64
#define TAVRIX_C_GET_PARAMS_Double
#define TAVRIX_C_GET_PARAMS_TBarcodeAlignment
#define TAVRIX_C_GET_PARAMS_TBinaryConversion
#define TAVRIX_C_GET_PARAMS_TCodePage
#define TAVRIX_C_GET_PARAMS_TConnectionType
#define TAVRIX_C_GET_PARAMS_TFinishDocumentMode
#define TAVRIX_C_GET_PARAMS_String , char *buffer, size_t capacity
#define TAVRIX_C_GET_PARAMS_Bytes , uint8_t *buffer, size_t capacity

#define TAVRIX_C_SET_PARAMS_Int , int value
#define TAVRIX_C_SET_PARAMS_IntFlag , int value
#define TAVRIX_C_SET_PARAMS_UInt , unsigned int value
#define TAVRIX_C_SET_PARAMS_Bool , bool value
#define TAVRIX_C_SET_PARAMS_Int64 , int64_t value
#define TAVRIX_C_SET_PARAMS_Time , int64_t value
#define TAVRIX_C_SET_PARAMS_UInt64 , uint64_t value
#define TAVRIX_C_SET_PARAMS_Double , double value
#define TAVRIX_C_SET_PARAMS_TBarcodeAlignment , TBarcodeAlignment value
#define TAVRIX_C_SET_PARAMS_TBinaryConversion , TBinaryConversion value
#define TAVRIX_C_SET_PARAMS_TCodePage , TCodePage value
#define TAVRIX_C_SET_PARAMS_TConnectionType , TConnectionType value
#define TAVRIX_C_SET_PARAMS_TFinishDocumentMode , TFinishDocumentMode value
#define TAVRIX_C_SET_PARAMS_String , const char *text, size_t length
#define TAVRIX_C_SET_PARAMS_Bytes , const uint8_t *data, size_t length

/* Access column of the property catalogue. */
#define TAVRIX_C_IF_GETTER_rw(...) __VA_ARGS__
#define TAVRIX_C_IF_GETTER_ro(...) __VA_ARGS__
#define TAVRIX_C_IF_GETTER_hidden(...)
#define TAVRIX_C_IF_SETTER_rw(...) __VA_ARGS__
#define TAVRIX_C_IF_SETTER_ro(...)
#define TAVRIX_C_IF_SETTER_hidden(...)

/* C interface column of the method catalogue. */
#define TAVRIX_C_IF_METHOD_c(...) __VA_ARGS__
#define TAVRIX_C_IF_METHOD_noc(...)

/* Properties whose accessors have no C function: TAVRIX_C_IF_PROPERTY(Name)(tokens)
 * keeps the tokens unless TAVRIX_C_NOC_<Name> is defined as "~, 1". The hex
 * form of the TLV document is reached from C through its byte twin. */
#define TAVRIX_C_NOC_TLVDataHex ~, 1

#define TAVRIX_C_PP_CAT(a, b) TAVRIX_C_PP_CAT_I(a, b)
#define TAVRIX_C_PP_CAT_I(a, b) a##b
#define TAVRIX_C_PP_SECOND(a, b, ...) b
#define TAVRIX_C_PP_SECOND_I(...) TAVRIX_C_PP_SECOND(__VA_ARGS__)
#define TAVRIX_C_PP_IS_NOC(Name) TAVRIX_C_PP_SECOND_I(TAVRIX_C_PP_CAT(TAVRIX_C_NOC_, Name), 0, ~)
#define TAVRIX_C_IF_PROPERTY(Name) TAVRIX_C_PP_CAT(TAVRIX_C_IF_PROPERTY_, TAVRIX_C_PP_IS_NOC(Name))
#define TAVRIX_C_IF_PROPERTY_0(...) __VA_ARGS__
#define TAVRIX_C_IF_PROPERTY_1(...)

/* The accessor functions of one catalogue row, each given to Emit as
 * Emit(Kind, FunctionName, ReturnType, Parameters-after-the-handle); the
 * consumer defines Emit for declarations or definitions. */
#define TAVRIX_C_GETTER(Emit, Name, Kind) \
    Emit(Kind, Get_##Name, TAVRIX_C_GET_TYPE_##Kind, TAVRIX_C_GET_PARAMS_##Kind)
#define TAVRIX_C_SETTER(Emit, Name, Kind) Emit(Kind, Set_##Name, void, TAVRIX_C_SET_PARAMS_##Kind)
#define TAVRIX_C_ROW(EmitGet, EmitSet, Name, Kind, Access)             \
    TAVRIX_C_IF_PROPERTY(Name)                                         \
    (TAVRIX_C_IF_GETTER_##Access(TAVRIX_C_GETTER(EmitGet, Name, Kind)) \
         TAVRIX_C_IF_SETTER_##Access(TAVRIX_C_SETTER(EmitSet, Name, Kind)))

/* Accessors of the exported class outside the catalogue: the second name of
 * AutoEoD and the library version as numbers. */
#define TAVRIX_C_EXTRA_ACCESSORS(EmitGet, EmitSet)     \
    TAVRIX_C_GETTER(EmitGet, AutoOFDExchange, Bool)    \
    TAVRIX_C_SETTER(EmitSet, AutoOFDExchange, Bool)    \
    TAVRIX_C_GETTER(EmitGet, DriverMajorVersion, UInt) \
    TAVRIX_C_GETTER(EmitGet, DriverMinorVersion, UInt) \
    TAVRIX_C_GETTER(EmitGet, DriverRelease, UInt)      \
    TAVRIX_C_GETTER(EmitGet, DriverBuild, UInt)

#endif

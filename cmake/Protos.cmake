# Code for the Cloud Firestore gRPC API, generated at build time from the official protos of
# the pinned npm package google-proto-files (node_modules). The well-known types
# (google/protobuf/*) come from the system's protobuf, whose library already holds their code.
#
# Defines ostrel_firestore_protos: a static library with the messages and the service stubs.

find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG QUIET)
if(gRPC_FOUND)
    set(OSTREL_GRPCPP gRPC::grpc++)
    get_target_property(OSTREL_GRPC_CPP_PLUGIN gRPC::grpc_cpp_plugin LOCATION)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(OSTREL_GRPCPP_PC REQUIRED IMPORTED_TARGET grpc++)
    set(OSTREL_GRPCPP PkgConfig::OSTREL_GRPCPP_PC)
    find_program(OSTREL_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
endif()

set(OSTREL_PROTO_ROOT "${PROJECT_SOURCE_DIR}/node_modules/google-proto-files")
if(NOT EXISTS "${OSTREL_PROTO_ROOT}/google/firestore/v1/firestore.proto")
    message(FATAL_ERROR
        "The Firestore protos are missing (${OSTREL_PROTO_ROOT}). They come from the npm "
        "package google-proto-files: run 'npm ci' in ${PROJECT_SOURCE_DIR} "
        "(scripts/install-deps.sh does it).")
endif()

# Where protoc finds google/protobuf/*.proto: the system's, which match its library.
get_target_property(OSTREL_PROTOBUF_INCLUDE protobuf::libprotobuf INTERFACE_INCLUDE_DIRECTORIES)
if(NOT OSTREL_PROTOBUF_INCLUDE)
    set(OSTREL_PROTOBUF_INCLUDE "${Protobuf_INCLUDE_DIRS}")
endif()
list(GET OSTREL_PROTOBUF_INCLUDE 0 OSTREL_PROTOBUF_INCLUDE)

set(OSTREL_PROTO_FILES
    google/api/annotations.proto
    google/api/client.proto
    google/api/field_behavior.proto
    google/api/http.proto
    google/api/launch_stage.proto
    google/api/routing.proto
    google/rpc/status.proto
    google/type/latlng.proto
    google/firestore/v1/aggregation_result.proto
    google/firestore/v1/bloom_filter.proto
    google/firestore/v1/common.proto
    google/firestore/v1/document.proto
    google/firestore/v1/explain_stats.proto
    google/firestore/v1/firestore.proto
    google/firestore/v1/pipeline.proto
    google/firestore/v1/query.proto
    google/firestore/v1/query_profile.proto
    google/firestore/v1/write.proto
)
# Only the service needs stubs.
set(OSTREL_PROTO_SERVICES google/firestore/v1/firestore.proto)

set(OSTREL_PROTO_OUT "${PROJECT_BINARY_DIR}/protos")
set(OSTREL_PROTO_SOURCES)
set(OSTREL_PROTO_INPUTS)
foreach(proto IN LISTS OSTREL_PROTO_FILES)
    string(REGEX REPLACE "\\.proto$" "" stem "${proto}")
    list(APPEND OSTREL_PROTO_SOURCES
         "${OSTREL_PROTO_OUT}/${stem}.pb.cc" "${OSTREL_PROTO_OUT}/${stem}.pb.h")
    list(APPEND OSTREL_PROTO_INPUTS "${OSTREL_PROTO_ROOT}/${proto}")
endforeach()
foreach(proto IN LISTS OSTREL_PROTO_SERVICES)
    string(REGEX REPLACE "\\.proto$" "" stem "${proto}")
    list(APPEND OSTREL_PROTO_SOURCES
         "${OSTREL_PROTO_OUT}/${stem}.grpc.pb.cc" "${OSTREL_PROTO_OUT}/${stem}.grpc.pb.h")
endforeach()

# One protoc run for all files: they import each other.
add_custom_command(
    OUTPUT ${OSTREL_PROTO_SOURCES}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${OSTREL_PROTO_OUT}"
    COMMAND protobuf::protoc
        -I "${OSTREL_PROTOBUF_INCLUDE}" -I "${OSTREL_PROTO_ROOT}"
        --cpp_out "${OSTREL_PROTO_OUT}" ${OSTREL_PROTO_FILES}
    COMMAND protobuf::protoc
        -I "${OSTREL_PROTOBUF_INCLUDE}" -I "${OSTREL_PROTO_ROOT}"
        --grpc_out "${OSTREL_PROTO_OUT}"
        "--plugin=protoc-gen-grpc=${OSTREL_GRPC_CPP_PLUGIN}" ${OSTREL_PROTO_SERVICES}
    DEPENDS ${OSTREL_PROTO_INPUTS}
    COMMENT "Generating the Cloud Firestore protos"
    VERBATIM)

add_library(ostrel_firestore_protos STATIC ${OSTREL_PROTO_SOURCES})
# Generated code is not ours to warn about.
target_include_directories(ostrel_firestore_protos SYSTEM PUBLIC "${OSTREL_PROTO_OUT}")
target_link_libraries(ostrel_firestore_protos PUBLIC protobuf::libprotobuf ${OSTREL_GRPCPP})
set_target_properties(ostrel_firestore_protos PROPERTIES
    AUTOMOC OFF AUTOUIC OFF AUTORCC OFF POSITION_INDEPENDENT_CODE ON)

# The fuzz targets as libFuzzer programs (ZARN_FUZZ=ON, with CC/CXX set to clang 16 or newer).
# The code under test is compiled into each target, so libFuzzer sees its coverage and the
# sanitizers check it; only outside libraries are linked.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "ZARN_FUZZ needs clang 16 or newer (found ${CMAKE_CXX_COMPILER_ID} "
                      "${CMAKE_CXX_COMPILER_VERSION}); on Debian 12: CC=clang-16 CXX=clang++-16")
endif()

# libstdc++ 12 offers <expected> only when __cpp_concepts is 202002L, the value that stands
# for conditionally trivial special members (P0848). Clang implements those from version 16
# but announces 201907L until version 19. Where the value is low, raise it only after a
# check that this compiler gives std::expected the triviality the standard asks for.
include(CheckCXXSourceCompiles)
set(zarn_expected_check [=[
  #include <expected>
  #include <memory>
  #include <string>
  #include <type_traits>
  static_assert(std::is_trivially_destructible_v<std::expected<int, int>>);
  static_assert(std::is_trivially_copy_constructible_v<std::expected<int, int>>);
  static_assert(!std::is_trivially_destructible_v<std::expected<std::string, int>>);
  static_assert(!std::is_trivially_copy_constructible_v<std::expected<std::string, int>>);
  static_assert(!std::is_copy_constructible_v<std::expected<std::unique_ptr<int>, int>>);
  int main() {
    std::expected<std::string, int> a = std::unexpected(3), b = std::string(40, 'x');
    std::expected<std::unique_ptr<int>, std::string> c = std::make_unique<int>(5);
    auto d = std::move(c);
    a = b;
    return (a.value().size() == 40 && **d == 5) ? 0 : 1;
  }]=])
set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles("${zarn_expected_check}" ZARN_EXPECTED_AS_IS)
set(zarn_fuzz_flags "")
if(NOT ZARN_EXPECTED_AS_IS)
  set(CMAKE_REQUIRED_FLAGS "-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L")
  check_cxx_source_compiles("${zarn_expected_check}" ZARN_EXPECTED_WITH_CONCEPTS_202002)
  if(NOT ZARN_EXPECTED_WITH_CONCEPTS_202002)
    message(FATAL_ERROR "std::expected of libstdc++ does not work with this clang")
  endif()
  set(zarn_fuzz_flags -U__cpp_concepts -D__cpp_concepts=202002L)
endif()
unset(CMAKE_REQUIRED_FLAGS)

# Every target and every source under it carry libFuzzer's coverage and the sanitizers.
set(zarn_fuzz_checks -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# Boost 1.74's asio looks for clang's old coroutines TS and so turns co_await off under clang;
# clang 16 has the standard ones, which libstdc++'s <coroutine> serves.
add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1)

# The build's settings header, for the sources that read it.
configure_file(${PROJECT_SOURCE_DIR}/src/core/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/core/build_settings.hpp @ONLY)

# zarn_fuzz_target(<name> SOURCES <files under src/...> LIBS <libraries...>)
# A source that several targets name is compiled once, as an object library of its own.
function(zarn_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(objects)
  foreach(source IN LISTS F_SOURCES)
    string(MAKE_C_IDENTIFIER "fuzz_src_${source}" lib)
    if(NOT TARGET ${lib})
      add_library(${lib} OBJECT ${PROJECT_SOURCE_DIR}/src/${source})
      target_include_directories(${lib} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
      target_compile_options(${lib} PRIVATE ${zarn_fuzz_flags} -fsanitize=fuzzer-no-link ${zarn_fuzz_checks})
    endif()
    # Headers and definitions of every library a target using the source links.
    target_link_libraries(${lib} PRIVATE ${F_LIBS} nlohmann_json::nlohmann_json Threads::Threads)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_executable(${name} ${name}.cpp ${objects})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${zarn_fuzz_flags} -fsanitize=fuzzer ${zarn_fuzz_checks})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS} nlohmann_json::nlohmann_json Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY ZARN_FUZZ_TARGETS ${name})
endfunction()

zarn_fuzz_target(known_hosts_fuzz
  SOURCES trust/known_hosts.cpp keys/public_key.cpp platform/posix_small_file.cpp
          platform/posix_private_file.cpp util/base64.cpp util/text.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(certificate_fuzz
  SOURCES keys/certificate.cpp keys/public_key.cpp trust/host_ca.cpp trust/host_key_check.cpp
          trust/known_hosts.cpp platform/posix_known_folders.cpp platform/posix_small_file.cpp
          platform/posix_private_file.cpp util/base64.cpp util/text.cpp
  LIBS PkgConfig::SODIUM OpenSSL::Crypto)
zarn_fuzz_target(key_file_fuzz
  SOURCES keys/detail/bcrypt_pbkdf.cpp keys/key_file.cpp keys/public_key.cpp keys/detail/ppk.cpp
          util/secret_text.cpp platform/posix_known_folders.cpp platform/posix_small_file.cpp util/base64.cpp
          util/text.cpp
  LIBS PkgConfig::SODIUM OpenSSL::Crypto PkgConfig::LIBSSH PkgConfig::ARGON2)
zarn_fuzz_target(agent_reply_fuzz
  SOURCES agent/agent_client.cpp keys/certificate.cpp keys/public_key.cpp trust/known_hosts.cpp
          platform/posix_known_folders.cpp platform/posix_small_file.cpp platform/posix_private_file.cpp
          util/base64.cpp util/text.cpp
  LIBS PkgConfig::SODIUM OpenSSL::Crypto PkgConfig::LIBSSH)
zarn_fuzz_target(telnet_parse_fuzz
  SOURCES telnet/telnet_engine.cpp)
zarn_fuzz_target(sftp_packet_fuzz
  SOURCES sftp/detail/sftp_packet.cpp)
zarn_fuzz_target(minisign_fuzz
  SOURCES updates/minisign.cpp util/base64.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(socks_fuzz
  SOURCES tunnels/socks.cpp util/text.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(loopback_callback_fuzz
  SOURCES auth/loopback_callback.cpp util/text.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(agent_watch_fuzz
  SOURCES automation/agent_watch.cpp util/text.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(claude_settings_fuzz
  SOURCES automation/claude_hooks.cpp util/text.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(remote_output_fuzz
  SOURCES automation/agent_specs.cpp automation/container_names.cpp automation/containers.cpp
          automation/detail/output_lines.cpp automation/remote_info.cpp import/os_key.cpp util/text.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(log_search_fuzz
  SOURCES logs/log_search.cpp logs/log_store.cpp platform/posix_plain_files.cpp util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::SODIUM PkgConfig::RE2)
zarn_fuzz_target(log_header_fuzz
  SOURCES logs/log_store.cpp platform/posix_plain_files.cpp util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(shell_history_fuzz
  SOURCES automation/shell_history.cpp automation/secret_mask.cpp automation/detail/mask_patterns.cpp
          util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::RE2 PkgConfig::SODIUM)
zarn_fuzz_target(log_writer_fuzz
  SOURCES logs/detail/log_body.cpp logs/detail/command_patterns.cpp logs/log_redact.cpp
          automation/secret_mask.cpp automation/detail/mask_patterns.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::RE2 PkgConfig::SODIUM)
zarn_fuzz_target(session_resources_fuzz
  SOURCES automation/session_resources.cpp automation/detail/output_lines.cpp util/text.cpp
  LIBS PkgConfig::SODIUM)
zarn_fuzz_target(ssh_config_fuzz
  SOURCES import/ssh_config.cpp import/candidate.cpp import/import_text.cpp platform/posix_small_file.cpp
          util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(host_table_fuzz
  SOURCES import/host_table.cpp import/candidate.cpp import/import_text.cpp util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(mobaxterm_fuzz
  SOURCES import/mobaxterm.cpp import/candidate.cpp import/import_text.cpp util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(winscp_fuzz
  SOURCES import/winscp.cpp import/candidate.cpp import/import_text.cpp util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(securecrt_fuzz
  SOURCES import/securecrt.cpp import/candidate.cpp import/import_text.cpp util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(ansible_ini_fuzz
  SOURCES import/ansible.cpp import/inventory_yaml.cpp import/candidate.cpp import/import_text.cpp
          util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(ansible_yaml_fuzz
  SOURCES import/ansible.cpp import/inventory_yaml.cpp import/candidate.cpp import/import_text.cpp
          util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(wine_reg_fuzz
  SOURCES import/reg_store.cpp import/import_text.cpp platform/posix_small_file.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(tailscale_status_fuzz
  SOURCES import/tailscale.cpp import/candidate.cpp import/import_text.cpp platform/posix_piped_child.cpp
          util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::GLIB PkgConfig::SODIUM)
zarn_fuzz_target(vault_crypto_fuzz
  SOURCES vault/crypto/crypto.cpp vault/crypto/detail/base32.cpp vault/crypto/kdf.cpp vault/crypto/recovery_key.cpp
          vault/cloudlogs/cloud_log_seal.cpp logs/log_store.cpp platform/posix_plain_files.cpp
          util/base64.cpp util/secret_text.cpp util/strict_json.cpp util/text.cpp
  LIBS PkgConfig::SODIUM PkgConfig::ARGON2 PkgConfig::ZLIB)
zarn_fuzz_target(age_reader_fuzz
  SOURCES vault/crypto/age.cpp vault/crypto/crypto.cpp util/base64.cpp util/secret_text.cpp
  LIBS PkgConfig::SODIUM OpenSSL::Crypto)
# The page readers share their files with the listing calls, which reach the network client.
set(zarn_fuzz_cloud_sources
    import/cloud/aws_ec2.cpp import/cloud/aws_ec2_reply.cpp import/cloud/aws_sigv4.cpp import/cloud/aws_xml.cpp
    import/cloud/azure.cpp import/cloud/azure_records.cpp import/cloud/cloud_candidate.cpp
    import/cloud/cloud_client.cpp import/cloud/cloud_import.cpp import/cloud/cloud_records.cpp
    import/cloud/digitalocean.cpp import/cloud/gcp.cpp import/cloud/hetzner.cpp import/candidate.cpp
    import/import_text.cpp hosts/host_upsert.cpp hosts/host_types.cpp core/database.cpp net/curl_https.cpp
    net/dial_guard.cpp
    util/clock.cpp util/strict_json.cpp util/secret_text.cpp util/text.cpp)
set(zarn_fuzz_cloud_libs PkgConfig::LIBCURL PkgConfig::PUGIXML OpenSSL::Crypto PkgConfig::SQLITE3 PkgConfig::GLIB
    PkgConfig::SODIUM)
zarn_fuzz_target(cloud_page_fuzz SOURCES ${zarn_fuzz_cloud_sources} LIBS ${zarn_fuzz_cloud_libs})
zarn_fuzz_target(gcp_page_fuzz SOURCES ${zarn_fuzz_cloud_sources} LIBS ${zarn_fuzz_cloud_libs})
zarn_fuzz_target(item_plain_fuzz
  SOURCES vault/engine/item.cpp vault/engine/payloads.cpp vault/engine/sync_plain.cpp vault/crypto/crypto.cpp
          hosts/host_types.cpp tunnels/tunnel_record.cpp core/database.cpp util/base64.cpp util/clock.cpp
          util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::SQLITE3 PkgConfig::SODIUM OpenSSL::Crypto)
zarn_fuzz_target(azure_records_fuzz SOURCES import/cloud/azure_records.cpp import/cloud/cloud_records.cpp)
zarn_fuzz_target(aws_reply_fuzz
  SOURCES import/cloud/aws_xml.cpp import/cloud/aws_ec2_reply.cpp import/cloud/cloud_candidate.cpp
          import/candidate.cpp import/import_text.cpp hosts/host_upsert.cpp hosts/host_types.cpp core/database.cpp
          util/clock.cpp util/strict_json.cpp util/secret_text.cpp util/text.cpp
  LIBS PkgConfig::PUGIXML PkgConfig::SQLITE3 PkgConfig::GLIB PkgConfig::SODIUM)

# Each driver of this folder needs its target above; scripts/fuzz.sh runs every target named in
# targets.txt, so a driver without one would be fuzzed nowhere.
get_property(zarn_fuzz_targets GLOBAL PROPERTY ZARN_FUZZ_TARGETS)
file(GLOB zarn_fuzz_drivers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
list(TRANSFORM zarn_fuzz_drivers REPLACE "\\.cpp$" "")
set(zarn_fuzz_unbuilt ${zarn_fuzz_drivers})
list(REMOVE_ITEM zarn_fuzz_unbuilt ${zarn_fuzz_targets})
if(zarn_fuzz_unbuilt)
  list(JOIN zarn_fuzz_unbuilt " " zarn_fuzz_unbuilt)
  message(FATAL_ERROR "fuzz drivers without a libFuzzer target in tests/fuzz/libfuzzer.cmake: "
                      "${zarn_fuzz_unbuilt}")
endif()
list(JOIN zarn_fuzz_targets "\n" zarn_fuzz_lines)
file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${zarn_fuzz_lines}\n")

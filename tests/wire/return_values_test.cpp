/*
 * Pins the tables that turn return codes into names and texts, so that an added, dropped or moved
 * entry fails a test. Spot checks fix single entries, and sweeps over whole ranges count the hits
 * to catch what the spot checks miss. The from_i64 lookups give no value for an unknown code,
 * while Qox2ResultAsString falls back to a default text. The last test covers a check that judges
 * an opcode and a code together.
 */
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::wire {
namespace {

// The sweep below recognises a code without its own text by comparing with this string. If the
// wording changed in the table alone, every code would count as having one, for example 128
// instead of 29 in the first block.
constexpr std::string_view kDefault =
    "Error: new error from underlying FW/SW, might need to upgrade to new SW to decode";

TEST(HSMReturnValue, KnowsExactlyItsCodes) {
  // The last value guards against narrowing: 0x100000000 cut to 32 bits is 0, which would pass for
  // RET_OK.
  for (std::int64_t n : {1LL, 127LL, 252LL, 256LL, 540LL, 1011LL, -1LL, 0x100000000LL}) {
    EXPECT_FALSE(HSMReturnValue::from_i64(n)) << n;
  }
  EXPECT_EQ(HSMReturnValue::from_i64(0)->name(), "RET_OK");
  EXPECT_EQ(HSMReturnValue::from_i64(149)->name(), "RET_AUTH_SUCCESS");
  EXPECT_EQ(HSMReturnValue::from_i64(291)->name(), "RET_KEY_OPERATION_SANITY_OK");
  EXPECT_EQ(HSMReturnValue::from_i64(1010)->name(), "RET_MCU_DEK_GEN_FAILURE");
  int count = 0;
  // Each hit adds 1. The sweep runs well past 1010, so a new code up to 2000 changes the count as
  // well.
  for (std::int64_t n = 0; n <= 2000; ++n) count += HSMReturnValue::from_i64(n).has_value();
  EXPECT_EQ(count, 272);
}

TEST(OndrelGeneralErrorType, KnowsExactlyItsCodes) {
  // Unlike in HSMReturnValue, 0 is not a member here. 0x4000011A lies just past the named
  // 0x40000119.
  for (std::int64_t n : {0LL, 4LL, 34LL, 0x4000011ALL, 0x4000017FLL, 0x4000018CLL}) {
    EXPECT_FALSE(ondrel_general_error_type::from_i64(n)) << n;
  }
  EXPECT_EQ(ondrel_general_error_type::from_i64(0x40000119)->name(), "ERR_UNKNOWN_ERROR");
  EXPECT_EQ(ondrel_general_error_type::from_i64(1)->name(), "ERR_BAD_OPCODE");
  int count = 0;
  // The codes lie in two groups far apart, so each is swept separately; one loop across the gap
  // would take over a billion steps.
  for (std::int64_t n = 0; n <= 70; ++n) count += ondrel_general_error_type::from_i64(n).has_value();
  for (std::int64_t n = 0x40000100; n <= 0x400001FF; ++n) count += ondrel_general_error_type::from_i64(n).has_value();
  EXPECT_EQ(count, 65);
}

TEST(RangeFamilies, NameByDistanceFromTheFirstCode) {
  EXPECT_EQ(cluster_error_codes::from_i64(0x30000080)->name(), "RET_CLUSTER_OPERATION_FAIL");
  // 0x8B - 0x80 = 11, the twelfth and last name. The codes just outside both ends have to be
  // refused, so that the distance never indexes past the names.
  EXPECT_EQ(cluster_error_codes::from_i64(0x3000008B)->name(), "RET_MIN_SRV_CLEANUP_FAIL");
  EXPECT_FALSE(cluster_error_codes::from_i64(0x3000008C));
  EXPECT_FALSE(cluster_error_codes::from_i64(0x3000007F));
  EXPECT_EQ(ondrel_error_type::from_i64(0x40000040)->name(), "ONDREL_SOCKET_CONNECT");
  EXPECT_EQ(ondrel_error_type::from_i64(0x4000005F)->name(), "ONDREL_ERR_END");
  EXPECT_FALSE(ondrel_error_type::from_i64(0x40000060));
}

TEST(Qox2ResultAsString, FixedTexts) {
  // Texts are compared exactly, including spaces, punctuation and line feeds. Several codes may
  // share one text, as 18, 19, 26 and 64 do, so a text can't be turned back into its code. The
  // last two are negative errno values seen as unsigned: 0xFFFFFF92 is -110 and 0xFFFFFFF4 is -12.
  const std::vector<std::pair<std::uint32_t, std::string_view>> cases{
      {0, "HSM Return: SUCCESS"},
      {18, "CSP Error: ERR_SIGNATURE_MISMATCH"},
      {19, "CSP Error: ERR_SIGNATURE_MISMATCH"},
      {26, "CSP Error: ERR_SIGNATURE_MISMATCH"},
      {64, "CSP Error: ERR_SIGNATURE_MISMATCH"},
      {34, "CSP Error: ERR_CSP_BAD_MAC"},
      {15, "CSP Error: ERR_BAD_LENGTH"},
      {129, "HSM Error: Invalid input data/params"},
      {141, "HSM Error: RET_SESSION_MISSING"},
      {149, "HSM Return: Login Success"},
      {162, "HSM Error: RET_USER_LOGIN_PROGRESS"},
      {187, "HSM Error: HSM is busy processing another request \n"},
      {209, "RET_INVALID_M_VALUE"},
      {557, "RET_RESTORE_INVALID_KEY_HANDLE"},
      {291, "HSM Info: Key sanity checks passed"},
      {525, "HSM INFO: Thread stopped as requested by other threads or API handlers."},
      {0x2000000D, "ERR_SECURE_INIT_INCOMPLETE (Driver has not come to operational stage yet)"},
      {0x3000008A, "ONDREL: Key create was not successful on minimum required number of nodes"},
      {0x4000004A, "ONDREL: No Memory: malloc failed\n"},
      {0x4000004B, "ONDREL: Invalid MSG: Message is not valid\n"},
      {0x4000008B, "Failed to setup object template"},
      {0x40000100, "Driver is not yet ready"},
      {0x40000110, "ERR_OPERATION_NOT_SUPPORTED)"},
      {0x40000113, "ERR_INVALID_REQ_ID"},
      {0x40000180, "API_ERROR: ERR_ILLEGAL_INPUT_LENGTH"},
      {0x40000185, "API_ERROR: ERR_ILLEGAL_BLOCK_TYPE"},
      {0x40000189, "API_ERROR: Invalid Context Update flag passed"},
      {0x4000018B, "ERROR: ERR_EMPTY_UDD_STRING"},
      {0x4000021C, "Invalid Input Data/Params"},
      {0x4000022F, " ERR_FAIL_SPAWN_PUB_KEY"},
      {0x40000236, "Invalid e2e record length passed"},
      {0x44000088, "E2E: ERR_HSM_INVALID_ERR_INFO"},
      {0x44400084, "ERROR: Invalid string operation"},
      {0x44400085, "ERR_INVALID_MEMCPY_OP (Invalid Memory copy operation)"},
      {0xFFFFFF92, "-ETIMEDOUT"},
      {0xFFFFFFF4, "-ENOMEM"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(Qox2ResultAsString(code), text) << code;
}

TEST(Qox2ResultAsString, DefaultTextForCodesWithoutOne) {
  // Having a name doesn't imply having a text: 0x40000119 is ERR_UNKNOWN_ERROR in
  // ondrel_general_error_type, yet it gets the default here.
  for (std::uint32_t code : {226u, 250u, 0x30000084u, 0x30000089u, 0x4000004Eu, 0x4000005Au, 0x4000005Fu, 0x40000119u,
                             0x40000225u, 0x12345678u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Qox2ResultAsString(code), kDefault) << code;
  }
}

TEST(Qox2ResultAsString, TextsOfTheirOwnPerBlock) {
  // Both ends are included. own is the number of codes in the range with a text other than the
  // default, and each such text has to start with prefix; an empty prefix accepts any text.
  struct Block {
    std::uint32_t first, last;
    int own;
    std::string_view prefix;
  };
  // The ranges don't overlap, so no code is counted twice. A text added outside them goes
  // unnoticed until a range covers it.
  const std::vector<Block> blocks{
      {0, 127, 29, ""},  // success plus the crypto engine block
      {128, 1010, 249, ""},
      {0x20000000, 0x200000FF, 17, "ERR_"},
      {0x30000080, 0x300000FF, 10, ""},
      {0x40000040, 0x4000007F, 28, "ONDREL: "},
      {0x40000080, 0x400000FF, 13, ""},
      {0x40000100, 0x4000017F, 25, ""},
      {0x40000180, 0x400001FF, 12, ""},
      {0x40000200, 0x400002FF, 53, ""},
      {0x44000080, 0x440000FF, 9, ""},
      {0x44000200, 0x440002FF, 10, "HSM ERROR:"},
      {0x44400080, 0x444000FF, 11, ""},
      {0x44400100, 0x444001FF, 14, ""},
      {0xFFFFFF00, 0xFFFFFFFF, 4, "-E"},
  };
  int total = 0;
  for (const auto& b : blocks) {
    int own = 0;
    // The counter is 64 bits wide because the last block ends at 0xFFFFFFFF: a 32-bit counter
    // would wrap to 0 there and the loop would never end.
    for (std::uint64_t c = b.first; c <= b.last; ++c) {
      std::string_view text = Qox2ResultAsString(static_cast<std::uint32_t>(c));
      if (text == kDefault) continue;
      ++own;
      EXPECT_TRUE(text.starts_with(b.prefix)) << c << ": " << text;
    }
    EXPECT_EQ(own, b.own) << b.first;
    total += own;
  }
  // The total also catches a row removed from the list above, which the counts per block can't
  // show.
  EXPECT_EQ(total, 484);
  // Client interface texts up to 0x4000004F end in a line feed, later ones do not.
  EXPECT_TRUE(std::string_view(Qox2ResultAsString(0x40000040)).ends_with("\n"));
  EXPECT_TRUE(std::string_view(Qox2ResultAsString(0x4000004F)).ends_with("\n"));
  EXPECT_FALSE(std::string_view(Qox2ResultAsString(0x40000050)).ends_with("\n"));
}

TEST(IsValidClusterHaOpResponse, OnlyIncompleteOperationsOfListedOpcodes) {
  // Success (0) is refused as well: the function accepts just 0x30000081, and only for these
  // opcodes.
  for (std::uint16_t op : {15, 18, 21, 23, 24, 25, 27, 69, 130, 155, 218, 219, 220, 222, 226, 231, 241}) {
    EXPECT_TRUE(is_valid_cluster_ha_op_response(op, 0x30000081)) << op;
    EXPECT_FALSE(is_valid_cluster_ha_op_response(op, 0x30000080)) << op;
    EXPECT_FALSE(is_valid_cluster_ha_op_response(op, 0)) << op;
  }
  // 17 lies between the accepted 15 and 18, which shows that opcodes are matched one by one and
  // not as a range.
  EXPECT_FALSE(is_valid_cluster_ha_op_response(17, 0x30000081));
  EXPECT_FALSE(is_valid_cluster_ha_op_response(0, 0x30000081));
}

}  // namespace
}  // namespace quillon::wire

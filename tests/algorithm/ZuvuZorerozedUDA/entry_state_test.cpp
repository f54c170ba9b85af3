// Every entry point in every state of the algorithm: its result, the state
// it leaves, and that a NULL record is refused before the state is looked at.
#include "api_support.h"

#include <array>
#include <string>

namespace {

using namespace g3test;

enum class State { Closed, Ready, Enrolling, EnrollDone, Verifying };
constexpr State kStates[] = {State::Closed, State::Ready, State::Enrolling, State::EnrollDone,
                             State::Verifying};

const char* name(State s) {
  switch (s) {
    case State::Closed: return "closed";
    case State::Ready: return "ready";
    case State::Enrolling: return "enrolling";
    case State::EnrollDone: return "enroll done";
    case State::Verifying: return "verifying";
  }
  return "?";
}

State current() {
  switch (g_g3_algo_api_state) {
    case G3_STATE_READY: return State::Ready;
    case G3_STATE_ENROLLING: return State::Enrolling;
    case G3_STATE_ENROLL_DONE: return State::EnrollDone;
    case G3_STATE_VERIFYING: return State::Verifying;
    default: return State::Closed;
  }
}

enum class Op {
  Open,
  LoadTable,
  EnrollInit,
  SetContext,
  EnrollEx,
  GetTemplate,
  EnrollUninit,
  VerifyInit,
  ExtractFeature,
  Verify,
  VerifyUninit,
  Close,
};

// Pointer results are written as 1 (a pointer) and 0 (NULL); Close has none.
constexpr int32_t kPointer = 1, kNull = 0, kNone = 0;
constexpr int32_t kWrong = G3_ERR_WRONG_STATE;

struct Cell {
  int32_t result;
  State after;
};
struct Row {
  Op op;
  const char* name;
  std::array<Cell, 5> cells;  // in the order of kStates
};

constexpr State C = State::Closed, R = State::Ready, E = State::Enrolling, D = State::EnrollDone,
                V = State::Verifying;

// The state table of the entry points. Outside an open state only opening
// and closing work: the operations that need the option record refuse with
// G3_ERR_WRONG_STATE instead of reaching through it.
const Row kTable[] = {
    {Op::Open, "algorithm_initialization_by_sensor",
     {{{0, R}, {kWrong, R}, {kWrong, E}, {kWrong, D}, {kWrong, V}}}},
    {Op::LoadTable, "g3api_load_table", {{{kWrong, C}, {0, R}, {0, E}, {0, D}, {0, V}}}},
    {Op::EnrollInit, "enroll_init",
     {{{kNull, C}, {kPointer, E}, {kNull, E}, {kNull, D}, {kNull, V}}}},
    {Op::SetContext, "set_enroll_context",
     {{{kWrong, C}, {kWrong, R}, {0, E}, {kWrong, D}, {kWrong, V}}}},
    {Op::EnrollEx, "enroll_ex",
     {{{kWrong, C}, {kWrong, R}, {G3_ENROLL_ACCEPTED, E}, {kWrong, D}, {kWrong, V}}}},
    {Op::GetTemplate, "get_enroll_template",
     {{{kNull, C}, {kNull, R}, {kNull, E}, {kPointer, D}, {kNull, V}}}},
    {Op::EnrollUninit, "enroll_uninit",
     {{{kWrong, C}, {kWrong, R}, {0, R}, {0, R}, {kWrong, V}}}},
    {Op::VerifyInit, "verify_init",
     {{{kWrong, C}, {0, V}, {kWrong, E}, {kWrong, D}, {kWrong, V}}}},
    {Op::ExtractFeature, "extract_feature", {{{kWrong, C}, {0, R}, {0, E}, {0, D}, {0, V}}}},
    {Op::Verify, "verify",
     {{{kWrong, C}, {kWrong, R}, {kWrong, E}, {kWrong, D}, {G3_NO_MATCH, V}}}},
    {Op::VerifyUninit, "verify_uninit",
     {{{kWrong, C}, {kWrong, R}, {kWrong, E}, {kWrong, D}, {0, R}}}},
    {Op::Close, "algorithm_uninitialization",
     {{{kNone, C}, {kNone, C}, {kNone, C}, {kNone, C}, {kNone, C}}}},
};

class EntryStates : public ApiTest {
 protected:
  // Brings the algorithm into `s`; an enrolment leaves its context in ctx_.
  void enter(State s) {
    if (s == State::Closed) return;
    open(kSensor19.type);
    if (s == State::Enrolling || s == State::EnrollDone) {
      ctx_ = enroll_init();
      ASSERT_NE(ctx_, nullptr);
    }
    if (s == State::EnrollDone) {
      ASSERT_EQ(set_enroll_context(ctx_, G3_CTX_MAX_ENROLL, 1), 0);
      Outputs o;
      ASSERT_EQ(add(ctx_, kSensor19, image_, o), G3_ENROLL_COMPLETE);
    }
    if (s == State::Verifying) {
      _verify_init_ none{nullptr, nullptr, 0};
      ASSERT_EQ(verify_init(&none), 0);
    }
  }

  // Ends whatever the operation left open, the enrolment context included.
  void leave() {
    if (ctx_ != nullptr) {
      // A close during an enrolment leaves the context to its caller, who
      // ends the enrolment in a reopened state.
      if (current() == State::Closed) {
        open(kSensor19.type);
        g_g3_algo_api_state = G3_STATE_ENROLLING;
      }
      if (current() == State::Enrolling || current() == State::EnrollDone) {
        EXPECT_EQ(enroll_uninit(ctx_), 0);
      }
      ctx_ = nullptr;
    }
    TearDown();
  }

  // Runs one entry point with good arguments, or with its record NULL.
  int32_t run(Op op, bool null_record) {
    _enroll_context_ stranger{};  // stands in where no enrolment is open
    _enroll_context_* ctx = ctx_ != nullptr ? ctx_ : &stranger;
    Outputs o;
    switch (op) {
      case Op::Open:
        return algorithm_initialization_by_sensor(nullptr, 0, kSensor19.type, 0);
      case Op::LoadTable:
        return g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT,
                                null_record ? nullptr : WGT_IMAGE_MATCH_PREDICT);
      case Op::EnrollInit: {
        _enroll_context_* made = enroll_init();
        if (made != nullptr) ctx_ = made;
        return made != nullptr ? kPointer : kNull;
      }
      case Op::SetContext:
        return set_enroll_context(null_record ? nullptr : ctx, G3_CTX_MAX_ENROLL, 5);
      case Op::EnrollEx:
        return enroll_ex(image_.data(), kSensor19.width, kSensor19.height,
                         null_record ? nullptr : ctx, &o.percentage, 0, 0, &o.x, &o.y, &o.quick,
                         &o.direction, &o.engine);
      case Op::GetTemplate: {
        uint32_t length = 0;
        return get_enroll_template(null_record ? nullptr : ctx, &length) != nullptr ? kPointer
                                                                                    : kNull;
      }
      case Op::EnrollUninit: {
        const int32_t rc = enroll_uninit(null_record ? nullptr : ctx);
        if (rc == 0) ctx_ = nullptr;
        return rc;
      }
      case Op::VerifyInit: {
        _verify_init_ none{nullptr, nullptr, 0};
        return verify_init(null_record ? nullptr : &none);
      }
      case Op::ExtractFeature: {
        Bytes feature(G3_PROBE_FEATURE_CAPACITY);
        _extract_info info{};
        info.image = image_.data();
        info.feature = feature.data();
        info.width = info.width_copy = kSensor19.width;
        info.height = info.height_copy = kSensor19.height;
        info.feature_capacity = G3_PROBE_FEATURE_CAPACITY;
        return extract_feature(null_record ? nullptr : &info);
      }
      case Op::Verify: {
        Bytes feature = probe_;
        Bytes out(G3_TEMPLATE_CAPACITY);
        _verify_info_ info{};
        info.probe = feature.data();
        info.probe_length = static_cast<int32_t>(feature.size());
        info.template_out = out.data();
        info.matched_index = -1;
        info.try_index = -1;
        info.learning = 1;
        info.queue_index = -1;
        return verify(null_record ? nullptr : &info);
      }
      case Op::VerifyUninit:
        return verify_uninit();
      case Op::Close: {
        uint8_t decision[G3_DECISION_DATA_SIZE] = {};
        algorithm_uninitialization(decision, sizeof decision);
        return kNone;
      }
    }
    return -1;
  }

  void SetUp() override {
    image_ = print_image(kSensor19, 11, 0);
    open(kSensor19.type);
    probe_ = probe(kSensor19, image_);
    TearDown();
    ASSERT_FALSE(probe_.empty());
  }

  Bytes image_, probe_;
  _enroll_context_* ctx_ = nullptr;
};

TEST_F(EntryStates, EveryEntryPointInEveryState) {
  for (const Row& row : kTable)
    for (size_t i = 0; i < std::size(kStates); ++i) {
      const State from = kStates[i];
      SCOPED_TRACE(std::string(row.name) + " while " + name(from));
      LeakCheck leaks;
      enter(from);
      EXPECT_EQ(run(row.op, false), row.cells[i].result);
      EXPECT_EQ(current(), row.cells[i].after) << name(current());
      leave();
    }
}

// A NULL record or context is refused before the state is looked at, so the
// answer is the same in every state and nothing changes.
TEST_F(EntryStates, NullRecordsAreRefusedInEveryState) {
  const std::pair<Op, int32_t> refusals[] = {
      {Op::SetContext, G3_ERR_NULL_ARGUMENT},    {Op::EnrollEx, G3_ERR_NULL_ARGUMENT},
      {Op::EnrollUninit, G3_ERR_NULL_ARGUMENT},  {Op::VerifyInit, G3_ERR_NULL_ARGUMENT},
      {Op::ExtractFeature, G3_ERR_NULL_ARGUMENT}, {Op::Verify, G3_ERR_NULL_ARGUMENT},
      {Op::LoadTable, G3_ERR_BAD_PARAMETER},     {Op::GetTemplate, kNull},
  };
  for (const auto& [op, code] : refusals)
    for (State from : kStates) {
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " while " + name(from));
      LeakCheck leaks;
      enter(from);
      EXPECT_EQ(run(op, true), code);
      EXPECT_EQ(current(), from);
      leave();
    }
}

}  // namespace

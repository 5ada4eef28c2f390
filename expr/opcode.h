// The operations of compiled equation code.
#pragma once

#include <cstdint>

namespace sondrel {

// For binary operators b is the top value and a the one below it; both are
// popped and the result is pushed.
enum class Opcode : int32_t {
  kPushConstant = 100,
  kPushVariable = 101,
  kPushCell = 102,  // the target of an assignment
  kAdd = 201,
  kSubtract = 202,
  kMultiply = 203,
  kDivide = 204,  // a when b is 0
  kNegate = 205,
  kRemainder = 206,  // a - q * b, q = a / b truncated; a when b is 0
  kPower = 207,
  kLess = 208,     // b - a
  kGreater = 209,  // a - b
  kSmaller = 210,  // "{": the one of smaller magnitude, a on a tie
  kLarger = 211,   // "}": the one of larger magnitude, a on a tie
  // The built-in functions; builtins.h gives their names and arities.
  kSin = 300,
  kCos = 301,
  kTan = 302,
  kAbs = 303,
  kAtan = 304,
  kLog = 305,
  kLog10 = 306,
  kAbsSin = 307,
  kAbsCos = 308,
  kRand = 309,
  kRandN = 310,
  kIf = 311,
  kSign = 312,
  kMin = 313,
  kMax = 314,
  kEqual = 315,
  kBelow = 316,
  kAbove = 317,
  kPow = 318,
  kIfSteady = 319,  // kIf on a variable, made by the evaluator (never compiled)
  // Functions of the preset dialect only (its other functions share the
  // opcodes above); milk_program.cpp runs them.
  kAsin = 500,
  kAcos = 501,
  kAtan2 = 502,
  kSqr = 503,
  kSqrt = 504,
  kExp = 505,
  kInt = 506,
  kFloor = 507,
  kCeil = 508,
  kBnot = 509,
  kBand = 510,
  kBor = 511,
  kSigmoid = 512,
  kInvSqrt = 513,
  kExec2 = 514,
  kExec3 = 515,
  kLoop = 516,
  kWhile = 517,
  kMegabuf = 518,
  kGmegabuf = 519,
  kAssignCall = 520,
  kFreembuf = 521,
  kMemcpy = 522,
  kMemset = 523,
  kAssign = 400,     // pop v, store it through the reference now on top, keep the reference
  kSeparator = 401,  // between statements: the stack keeps only its first slot
};

}  // namespace sondrel

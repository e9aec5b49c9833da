/*
 * Component-wise arithmetic, dot products, a cross product, length, distance and normalisation on
 * three- and four-float arrays. Element-wise operations loop over the components, and each output
 * reads only the same index of its operands. Length is built on the dot product, distance on
 * subtraction and length, and normalisation on length.
 */
#include "highlight/gl/VectorUtil.h"

#include <cmath>

void vec3Add(float* vec, const float* lhs, const float* rhs) {
  for (int i = 0; i < 3; ++i) vec[i] = lhs[i] + rhs[i];
}

void vec3Subtract(float* vec, const float* lhs, const float* rhs) {
  for (int i = 0; i < 3; ++i) vec[i] = lhs[i] - rhs[i];
}

void vec3Multiply(float* vec, const float* lhs, const float* rhs) {
  for (int i = 0; i < 3; ++i) vec[i] = lhs[i] * rhs[i];
}

void vec3Divide(float* vec, const float* lhs, const float* rhs) {
  // A zero component of rhs gives an infinity or NaN in that component, following float division;
  // nothing is checked.
  for (int i = 0; i < 3; ++i) vec[i] = lhs[i] / rhs[i];
}

void vec4Add(float* vec, const float* lhs, const float* rhs) {
  for (int i = 0; i < 4; ++i) vec[i] = lhs[i] + rhs[i];
}

void vec4Subtract(float* vec, const float* lhs, const float* rhs) {
  for (int i = 0; i < 4; ++i) vec[i] = lhs[i] - rhs[i];
}

void vec4Multiply(float* vec, const float* lhs, const float* rhs) {
  for (int i = 0; i < 4; ++i) vec[i] = lhs[i] * rhs[i];
}

void vec4Divide(float* vec, const float* lhs, const float* rhs) {
  for (int i = 0; i < 4; ++i) vec[i] = lhs[i] / rhs[i];
}

float vec3DotProduct(const float* lhs, const float* rhs) {
  return lhs[0] * rhs[0] + lhs[1] * rhs[1] + lhs[2] * rhs[2];
}

float vec4DotProduct(const float* lhs, const float* rhs) {
  return lhs[0] * rhs[0] + lhs[1] * rhs[1] + lhs[2] * rhs[2] + lhs[3] * rhs[3];
}

void vec3CrossProduct(float* vec, const float* lhs, const float* rhs) {
  // Computed whole before writing, so the destination may alias an operand.
  const float x = lhs[1] * rhs[2] - lhs[2] * rhs[1];
  const float y = lhs[2] * rhs[0] - lhs[0] * rhs[2];
  const float z = lhs[0] * rhs[1] - lhs[1] * rhs[0];
  vec[0] = x;
  vec[1] = y;
  vec[2] = z;
}

// The square root of the vector's dot product with itself: (3, 4, 0) gives sqrt(25) = 5.
float vec3Length(const float* vec) { return std::sqrt(vec3DotProduct(vec, vec)); }

float vec3Distance(const float* pointA, const float* pointB) {
  float difference[3];
  vec3Subtract(difference, pointA, pointB);
  return vec3Length(difference);
}

void vec3Normalize(float* vec, const float* src) {
  // The length is taken once before any write, so vec may be src; (3, 4, 0) becomes (0.6, 0.8, 0).
  const float length = vec3Length(src);
  for (int i = 0; i < 3; ++i) vec[i] = src[i] / length;
}

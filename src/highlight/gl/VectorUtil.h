#pragma once
// Single-precision 3- and 4-component vectors held in plain float arrays. Every operation that
// produces a vector writes it into the caller's array, given first; the destination may be one of
// the operands.

void vec3Add(float* vec, const float* lhs, const float* rhs);
void vec3Subtract(float* vec, const float* lhs, const float* rhs);
void vec3Multiply(float* vec, const float* lhs, const float* rhs);
void vec3Divide(float* vec, const float* lhs, const float* rhs);

void vec4Add(float* vec, const float* lhs, const float* rhs);
void vec4Subtract(float* vec, const float* lhs, const float* rhs);
void vec4Multiply(float* vec, const float* lhs, const float* rhs);
void vec4Divide(float* vec, const float* lhs, const float* rhs);

float vec3DotProduct(const float* lhs, const float* rhs);
float vec4DotProduct(const float* lhs, const float* rhs);

// Right-handed: x cross y is z.
void vec3CrossProduct(float* vec, const float* lhs, const float* rhs);

float vec3Length(const float* vec);
float vec3Distance(const float* pointA, const float* pointB);

// A zero vector has no direction and comes back as NaNs.
void vec3Normalize(float* vec, const float* src);

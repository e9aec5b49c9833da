#pragma once
// The quad every effect draws: one rectangle in the z = 0 plane, centred on the origin, held in plain
// memory until it is uploaded. Its model units are quad space (QuadSpace.h), in which the effect shaders
// measure their centres and radii.

#include <epoxy/gl.h>

#include <cstdint>

// A mesh in plain memory. Its arrays are allocated by mdlLoadQuadModel and released by mdlDestroyModel;
// an array that is absent is null with size 0.
struct Model_ {
  uint32_t numVertices = 0;

  GLubyte* positions = nullptr;
  GLenum positionType = 0;
  uint32_t positionSize = 0;  // components per vertex
  int32_t positionArraySize = 0;  // bytes

  GLubyte* texcoords = nullptr;
  GLenum texcoordType = 0;
  uint32_t texcoordSize = 0;
  int32_t texcoordArraySize = 0;

  GLubyte* normals = nullptr;
  GLenum normalType = 0;
  uint32_t normalSize = 0;
  int32_t normalArraySize = 0;

  GLubyte* elements = nullptr;
  GLenum elementType = 0;
  uint32_t numElements = 0;
  int32_t elementArraySize = 0;  // bytes

  GLenum primType = 0;
};

// A rectangle 2 * quad::kUnitsPerHalfHeight * scale high and aspect times as wide: four vertices (bottom
// left, bottom right, top right, top left in model space, y up) with positions, texture coordinates (v
// runs downwards) and normals (0, 0, 1), and the six indices 0, 2, 1, 0, 3, 2 of two clockwise
// triangles. Null when memory runs out.
Model_* mdlLoadQuadModel(float aspect, float scale);

// Releases the arrays and the record; null is accepted.
void mdlDestroyModel(Model_* model);

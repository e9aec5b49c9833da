#include "highlight/gl/ModelUtil.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "highlight/gl/QuadSpace.h"

namespace {

// Copies `bytes` bytes of `values` into a new block of plain memory; null when none is left.
GLubyte* copyToHeap(const void* values, size_t bytes) {
  auto* block = static_cast<GLubyte*>(std::malloc(bytes));
  if (block != nullptr) std::memcpy(block, values, bytes);
  return block;
}

}  // namespace

Model_* mdlLoadQuadModel(float aspect, float scale) {
  auto* model = new (std::nothrow) Model_;
  if (model == nullptr) return nullptr;

  const float halfWidth = quad::halfWidth(aspect) * scale;
  const float halfHeight = quad::kUnitsPerHalfHeight * scale;
  const GLfloat positions[] = {
      -halfWidth, -halfHeight, 0.0F,  //
      halfWidth,  -halfHeight, 0.0F,  //
      halfWidth,  halfHeight,  0.0F,  //
      -halfWidth, halfHeight,  0.0F,
  };
  // v runs against model y: the scene mirrors y, so the texture's first row lands at the top.
  const GLfloat texcoords[] = {0.0F, 1.0F, 1.0F, 1.0F, 1.0F, 0.0F, 0.0F, 0.0F};
  const GLfloat normals[] = {0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 1.0F};
  // Clockwise in model space; mirrored on screen they face the viewer.
  const GLushort elements[] = {0, 2, 1, 0, 3, 2};

  model->numVertices = 4;
  model->positions = copyToHeap(positions, sizeof(positions));
  model->positionType = GL_FLOAT;
  model->positionSize = 3;
  model->positionArraySize = static_cast<int32_t>(sizeof(positions));
  model->texcoords = copyToHeap(texcoords, sizeof(texcoords));
  model->texcoordType = GL_FLOAT;
  model->texcoordSize = 2;
  model->texcoordArraySize = static_cast<int32_t>(sizeof(texcoords));
  model->normals = copyToHeap(normals, sizeof(normals));
  model->normalType = GL_FLOAT;
  model->normalSize = 3;
  model->normalArraySize = static_cast<int32_t>(sizeof(normals));
  model->elements = copyToHeap(elements, sizeof(elements));
  model->elementType = GL_UNSIGNED_SHORT;
  model->numElements = 6;
  model->elementArraySize = static_cast<int32_t>(sizeof(elements));
  model->primType = GL_TRIANGLES;

  if (model->positions == nullptr || model->texcoords == nullptr || model->normals == nullptr ||
      model->elements == nullptr) {
    mdlDestroyModel(model);
    return nullptr;
  }
  return model;
}

void mdlDestroyModel(Model_* model) {
  if (model == nullptr) return;
  std::free(model->elements);
  std::free(model->positions);
  std::free(model->normals);
  std::free(model->texcoords);
  delete model;
}

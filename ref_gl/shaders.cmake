# The shader scripts, their finishing and evaluation, and the back end's
# batch and tables, as a library of their own until the renderer's target
# takes them in.
add_library(ref_gl_shaders STATIC
  ${CMAKE_CURRENT_LIST_DIR}/r_shader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/r_shader_finish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/r_shade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/r_backend.cpp)
corvan_target_defaults(ref_gl_shaders)
# The period tables, colour conversions and deforms are bit-exact in IEEE
# single precision.
target_compile_options(ref_gl_shaders PRIVATE -fno-fast-math -ffp-contract=off)
target_link_libraries(ref_gl_shaders PUBLIC zvcommon zvgl)

# The shader code and the back end on stand-ins of the other renderer parts,
# a recording GL, and the real driver headless.
corvan_test(test_ref_gl_shaders SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_shader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shader_real.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shader_finish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_backend_headless.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gl_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shader_fakes.cpp
  ${PROJECT_SOURCE_DIR}/unix/zvgl_driver.cpp
  LIBS test_support_fakes test_support_fake_net test_support_fake_client test_support_fake_server
  test_support_util test_support_recording_gl test_support_gl_headless ref_gl_shaders zvcommon
  SDL2::SDL2 ${CMAKE_DL_LIBS})

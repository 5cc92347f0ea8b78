# The shader code and the back end on stand-ins of the other renderer parts
# (tests/ref_gl/shader_fakes.cpp), a recording GL and the real driver
# headless: an executable apart from test_ref_gl while those parts are
# stand-ins here.
corvan_test(test_ref_gl_shaders SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_shader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shader_real.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shader_finish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_backend_headless.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gl_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shader_fakes.cpp
  LIBS test_support_fakes test_support_fake_net test_support_fake_client test_support_fake_server
  test_support_util test_support_recording_gl test_support_gl_headless
  $<LINK_GROUP:RESCAN,ref_gl,zvgl_driver,zvgl,zvcommon>)

// The sanitizer's view of Qt Quick's own leaks, for every program here that
// runs the Qt window: the test program and the snapshot helper.

#if defined(__SANITIZE_ADDRESS__)
// Qt Quick 6.4 with the software renderer queues an Image's texture for
// deletion in the render context when the texture's factory goes; a factory
// that goes after the last window's scene graph was invalidated leaves its
// texture, pixmap and image behind at exit. Telling those leaks by the Qt
// frames they come from needs the slow unwinder (Qt has no frame pointers).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:QSGRenderContext::textureForFactory\n"
         "leak:QQuickTextureFactory::textureFactoryForImage\n";
}
#endif

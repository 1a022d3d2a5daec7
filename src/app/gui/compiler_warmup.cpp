// The GL driver's shader compiler sets up its built-in functions at a process's
// first compile, and keeps them while any context that compiled lives: on a
// software renderer that is some 25 ms of the window's first frame. A context
// of no window, made on another thread while the window's is, takes that cost
// there; it lives until the window's context has compiled too and its first
// frame is out. EGL is opened at run time: where it is missing or cannot make
// such a context, nothing happens.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL_opengl.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/gui/internal.hpp"

namespace quillet::gui::internal {

namespace {

// How long a warm-up context waits for the window's first frame before it goes.
constexpr std::chrono::seconds kHoldAtMost{5};

struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  // Set once: a later window of the same process pays its own first compile.
  bool released = false;
};
// Never destroyed: a warm-up may still wait on it while the process exits.
Hold& hold() {
  static Hold* h = new Hold;
  return *h;
}

using GetProc = void* (*)(const char*);

struct Egl {
  GetProc get = nullptr;
  PFNEGLGETPLATFORMDISPLAYEXTPROC get_platform_display = nullptr;
  PFNEGLQUERYSTRINGPROC query_string = nullptr;
  PFNEGLINITIALIZEPROC initialize = nullptr;
  PFNEGLTERMINATEPROC terminate = nullptr;
  PFNEGLBINDAPIPROC bind_api = nullptr;
  PFNEGLCREATECONTEXTPROC create_context = nullptr;
  PFNEGLDESTROYCONTEXTPROC destroy_context = nullptr;
  PFNEGLMAKECURRENTPROC make_current = nullptr;
  PFNEGLRELEASETHREADPROC release_thread = nullptr;
};

bool has_extension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* p = std::strstr(list, name); p != nullptr; p = std::strstr(p + n, name))
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

template <class F>
bool resolve(GetProc get, const char* name, F& out) {
  out = reinterpret_cast<F>(get(name));
  return out != nullptr;
}

bool load(Egl& egl) {
  void* lib = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  // Stays loaded: the driver it opens is the window's too.
  GetProc get = reinterpret_cast<GetProc>(::dlsym(lib, "eglGetProcAddress"));
  egl.get = get;
  if (get == nullptr) return false;
  return resolve(get, "eglGetPlatformDisplayEXT", egl.get_platform_display) &&
         resolve(get, "eglQueryString", egl.query_string) && resolve(get, "eglInitialize", egl.initialize) &&
         resolve(get, "eglTerminate", egl.terminate) && resolve(get, "eglBindAPI", egl.bind_api) &&
         resolve(get, "eglCreateContext", egl.create_context) &&
         resolve(get, "eglDestroyContext", egl.destroy_context) &&
         resolve(get, "eglMakeCurrent", egl.make_current) &&
         resolve(get, "eglReleaseThread", egl.release_thread);
}

// A throwaway compile on the current context.
void compile_once(GetProc get) {
  auto create = reinterpret_cast<PFNGLCREATESHADERPROC>(get("glCreateShader"));
  auto source = reinterpret_cast<PFNGLSHADERSOURCEPROC>(get("glShaderSource"));
  auto compile = reinterpret_cast<PFNGLCOMPILESHADERPROC>(get("glCompileShader"));
  auto remove = reinterpret_cast<PFNGLDELETESHADERPROC>(get("glDeleteShader"));
  if (create == nullptr || source == nullptr || compile == nullptr || remove == nullptr) return;
  const char* text = kThrowawayShader;
  const GLuint shader = create(GL_VERTEX_SHADER);
  if (shader == 0) return;
  source(shader, 1, &text, nullptr);
  compile(shader);
  remove(shader);
}

bool released() {
  std::lock_guard lock(hold().mu);
  return hold().released;
}

void hold_until_released() {
  std::unique_lock lock(hold().mu);
  hold().cv.wait_for(lock, kHoldAtMost, [] { return hold().released; });
}

}  // namespace

void warm_compiler_beside_window() {
  Egl egl;
  if (released() || !load(egl)) return;
  const char* client = egl.query_string(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_MESA_platform_surfaceless")) return;
  EGLDisplay display = egl.get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return;
  EGLint major = 0, minor = 0;
  if (!egl.initialize(display, &major, &minor)) return;
  const char* exts = egl.query_string(display, EGL_EXTENSIONS);
  EGLContext context = EGL_NO_CONTEXT;
  if (has_extension(exts, "EGL_KHR_no_config_context") && has_extension(exts, "EGL_KHR_surfaceless_context") &&
      egl.bind_api(EGL_OPENGL_API)) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context = egl.create_context(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  }
  if (context != EGL_NO_CONTEXT && egl.make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    compile_once(egl.get);
    hold_until_released();
    egl.make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (context != EGL_NO_CONTEXT) egl.destroy_context(display, context);
  egl.terminate(display);
  egl.release_thread();
}

void release_compiler_warmup() {
  {
    std::lock_guard lock(hold().mu);
    hold().released = true;
  }
  hold().cv.notify_all();
}

}  // namespace quillet::gui::internal

// Minimal mutexes over POSIX: a handle is a heap block holding one default
// (non-recursive) pthread mutex.
#include <OrvaneBase/OVObjCRuntime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

struct objc_mutex {
  pthread_mutex_t mutex;
};

OV_EXTERN_C objc_mutex_t objc_mutex_allocate(void) {
  auto *m = static_cast<objc_mutex_t>(objc_calloc(1, sizeof(objc_mutex)));
  if (!m) return nullptr; // reported; the error handler chose to go on
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
    fputs("objc_mutex_allocate: cannot initialise a mutex\n", stderr);
    abort();
  }
  return m;
}

OV_EXTERN_C int objc_mutex_deallocate(objc_mutex_t mutex) {
  if (!mutex) return EINVAL;
  // Destroying a held mutex is undefined: only a mutex we can take is free.
  int rc = pthread_mutex_trylock(&mutex->mutex);
  if (rc != 0) return rc;
  pthread_mutex_unlock(&mutex->mutex);
  rc = pthread_mutex_destroy(&mutex->mutex);
  if (rc == 0) objc_free(mutex);
  return rc;
}

OV_EXTERN_C int objc_mutex_lock(objc_mutex_t mutex) {
  return mutex ? pthread_mutex_lock(&mutex->mutex) : EINVAL;
}

OV_EXTERN_C int objc_mutex_unlock(objc_mutex_t mutex) {
  return mutex ? pthread_mutex_unlock(&mutex->mutex) : EINVAL;
}

OV_EXTERN_C int objc_mutex_trylock(objc_mutex_t mutex) {
  return mutex ? pthread_mutex_trylock(&mutex->mutex) : EINVAL;
}

/* Preloaded by the file tool's tests: pthread_create fails with EAGAIN once
   TONVERA_TEST_THREADS threads have been made, as on a system at its process
   limit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_t)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static atomic_int made;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  const char* allowed = getenv("TONVERA_TEST_THREADS");
  if (allowed && atomic_fetch_add(&made, 1) >= atoi(allowed)) return EAGAIN;
  create_t real;
  /* dlsym returns functions as object pointers; POSIX allows the copy. */
  void* symbol = dlsym(RTLD_NEXT, "pthread_create");
  memcpy(&real, &symbol, sizeof real);
  return real(thread, attr, start, arg);
}

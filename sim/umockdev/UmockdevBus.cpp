// usbfs as libusb sees it, played by a umockdev ioctl handler per device.
//
// URBs are kept in submission order per device. A URB moves when the
// function takes or delivers data; one that cannot move yet (kUsbPending)
// stays queued and is tried again on every reap, which libusb issues in a
// loop while it waits, until the function has data or libusb discards it
// (its time-out). At most one URB per endpoint is in the function's hands at
// a time, so a stream of URBs on one pipe is served in order.
#include "UmockdevBus.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <set>
#include <vector>

namespace sim {

namespace {

// Two of these bits match what the code below does: a reap after the device is gone still hands
// back finished URBs before it answers ENODEV, and Submit sets no upper limit on buffer_length.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// A queued URB owns one reference to each of its three GObjects, and FreeUrb drops them. It stays
// in the device's list from Submit until it is reaped or its client vanishes.
struct Urb {
  UMockdevIoctlClient *client = nullptr;  // ref
  UMockdevIoctlData *urbData = nullptr;   // ref: the client's struct usbdevfs_urb
  UMockdevIoctlData *buffer = nullptr;    // ref: its data buffer (null when empty)
  // The URB's address in the client's own memory. DISCARDURB names a URB by this value, so it is
  // the key for finding it again.
  unsigned long clientAddr = 0;
  uint8_t type = 0;
  uint8_t endpoint = 0;
  // For a control URB this includes the 8 setup bytes, while done counts data bytes alone: a
  // request with wLength 18 in a 26-byte buffer has length 26 and done at most 18.
  size_t length = 0;
  size_t done = 0;
  // 0 or a negative errno, the form usbdevfs_urb.status uses, so CompleteReap can copy it as it
  // is.
  int status = 0;
  bool finished = false;
};

// The client's ioctl stays unanswered while its entry is in the list, and whoever erases the entry
// has to drop both references.
struct Waiter {  // a blocking REAPURB without a URB to return yet
  UMockdevIoctlClient *client;  // ref
  UMockdevIoctlData *arg;       // ref
};

// This does not unlink the URB, so the caller takes it off the device's list itself. The buffer
// may be null, since a URB with buffer_length 0 has none.
void FreeUrb(Urb *u) {
  if (u->buffer) g_object_unref(u->buffer);
  if (u->urbData) g_object_unref(u->urbData);
  if (u->client) g_object_unref(u->client);
  delete u;
}

// Callers sort out kUsbPending first; passed in here, it would fall to the default and end a
// waiting URB with a protocol error.
int ResultToErrno(int r) {
  switch (r) {
    case kUsbStall:
      return -EPIPE;
    case kUsbNoDevice:
      return -ENODEV;
    default:
      return -EPROTO;
  }
}

// UTF-8 text to a USB string descriptor (UTF-16LE), at most 255 bytes.
std::vector<uint8_t> StringDescriptor(const std::string &text) {
  // Byte 0 is a placeholder for the total length, filled in at the end; 3 is the string descriptor
  // type.
  std::vector<uint8_t> d{0, 3};
  size_t i = 0;
  // Two bytes are added per character and the size starts at 2, so it stays even and ends at 254
  // at most: the header and 126 characters. Longer text is cut there.
  while (i < text.size() && d.size() + 2 <= 255) {
    uint32_t c = static_cast<uint8_t>(text[i]);
    size_t n = 1;
    // The lead byte gives the sequence length and the top bits of the character. For C3 A9, c
    // becomes 3 and n 2; the next byte adds its low six bits, (3 << 6) | 0x29 = 0xE9, stored as E9
    // 00.
    if (c >= 0xF0) {
      c &= 0x07, n = 4;
    } else if (c >= 0xE0) {
      c &= 0x0F, n = 3;
    } else if (c >= 0xC0) {
      c &= 0x1F, n = 2;
    }
    // The second condition keeps a sequence cut off at the end of the text from reading past it.
    for (size_t k = 1; k < n && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += n;
    if (c > 0xFFFF) c = '?';  // outside the basic plane: no surrogates here
    d.push_back(static_cast<uint8_t>(c));
    d.push_back(static_cast<uint8_t>(c >> 8));
  }
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

}  // namespace

// State of one simulated device, changed under the bus mutex once the handler is connected. The
// signal handlers and the wait source carry a raw pointer to it, which is why a removed device is
// kept until the bus is destroyed.
struct UmockdevDevice {
  // Set last, with release order, before the handler is connected: the
  // handler thread's acquire load of it makes every field set before it
  // visible there (glib's own hand-over is invisible to ThreadSanitizer).
  std::atomic<UmockdevBus::Impl *> bus{nullptr};
  // Borrowed from the caller of AddDevice. RemoveOne clears it under the mutex, so after
  // RemoveDevice has returned the handlers make no further calls into the function.
  UsbFunction *fn = nullptr;  // null once removed
  std::string syspath;
  std::string devnode;
  std::string busnum;
  std::string devnum;
  UMockdevIoctlBase *handler = nullptr;
  bool removed = false;  // taken out of the testbed
  // Holds the URBs of all clients in submission order, including finished ones that have not been
  // reaped yet.
  std::list<Urb *> urbs;
  std::set<unsigned> interfaces;  // interface numbers of the configuration
  // Interface number to the client that claimed it. No reference is held, so ClientVanished has to
  // erase the entries before the pointer goes stale.
  std::map<unsigned, UMockdevIoctlClient *> claims;
  std::vector<Waiter> waiters;
  // Set while a timer is running; the pointer holds one reference of its own beside the main
  // context's.
  GSource *waitSource = nullptr;  // polls for the waiters
  uint8_t configuration = 0;      // the active configuration, 0: unconfigured
  unsigned configurationSets = 0;  // SETCONFIGURATION requests served
  std::vector<uint8_t> readImage;  // what read() on the node gives: device, then configuration descriptor
  std::map<UMockdevIoctlClient *, size_t> readOffsets;  // per open of the node

  // A device can go in two ways: the bus removes it, which clears fn, or the function itself
  // reports being unplugged. The null test has to come first.
  bool Gone() const { return fn == nullptr || fn->Unplugged(); }
};

// One mutex guards the device list, the state of the devices and the handlers' calls into the
// functions, so clients of different devices also take turns.
struct UmockdevBus::Impl {
  std::mutex mutex;
  UMockdevTestbed *testbed = nullptr;
  std::list<UmockdevDevice *> devices;  // kept until the bus goes, also when removed
  std::set<unsigned long> reported;  // unhandled requests already named
};

namespace {

// Lets the function move one URB. Called with the bus mutex held.
void Step(UmockdevDevice &dev, Urb &u, uint8_t *data) {
  // fn is used without a test, so callers have to rule out Gone() first. Progress does it per
  // pass, and HandleIoctl does it before SyncControl.
  UsbFunction &fn = *dev.fn;
  int r;
  if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
    // A control buffer is the 8 setup bytes, little-endian, followed by the data. 80 06 00 01 00
    // 00 12 00 reads as request 6, value 0x0100, wLength 18. Submit and SyncControl make sure that
    // 8 + wLength bytes are there.
    const uint8_t *s = data;
    uint8_t requestType = s[0], request = s[1];
    uint16_t value = static_cast<uint16_t>(s[2] | s[3] << 8);
    uint16_t index = static_cast<uint16_t>(s[4] | s[5] << 8);
    size_t wLength = static_cast<size_t>(s[6] | s[7] << 8);
    uint8_t *payload = data + 8;
    // Bit 7 set means device to host. Standard configuration and descriptor reads are answered
    // here from the stored data; other IN requests go to the function.
    if (requestType & 0x80) {
      if (requestType == 0x80 && request == 8) {  // GET_CONFIGURATION
        if (wLength < 1) {
          r = kUsbStall;
        } else {
          payload[0] = dev.configuration;
          r = 1;
        }
      } else if (requestType == 0x80 && request == 6) {  // GET_DESCRIPTOR
        const UsbDescriptors &d = fn.Descriptors();
        std::vector<uint8_t> desc;
        // The high byte of value is the descriptor type and the low byte its index, so 0x0302 asks
        // for string 2.
        uint8_t kind = static_cast<uint8_t>(value >> 8), idx = static_cast<uint8_t>(value);
        if (kind == 1) {
          desc = d.device;
        } else if (kind == 2 && idx == 0) {
          desc = d.configuration;
        } else if (kind == 3 && idx == 0) {
          desc = {4, 3, 0x09, 0x04};  // US English only
        } else if (kind == 3 && d.strings.count(idx)) {
          desc = StringDescriptor(d.strings.at(idx));
        }
        // Nothing matched the type and index, or the stored descriptor is empty; the host sees a
        // stall.
        if (desc.empty()) {
          r = kUsbStall;
        } else {
          // A host may ask for less than the whole descriptor: with wLength 8, an 18-byte device
          // descriptor gives its first 8 bytes and r = 8, which is a success.
          r = static_cast<int>(std::min(desc.size(), wLength));
          memcpy(payload, desc.data(), static_cast<size_t>(r));
        }
      } else {
        r = fn.ControlIn(requestType, request, value, index, payload, wLength);
      }
    } else {
      r = fn.ControlOut(requestType, request, value, index, payload, wLength);
      // Keeps an OUT count from running into the overflow test below, which is meant for IN data.
      // Negative results pass through unchanged.
      if (r > static_cast<int>(wLength)) r = static_cast<int>(wLength);
    }
    // The URB is left untouched, so the next Progress presents the whole request to the function
    // again.
    if (r == kUsbPending) return;
    if (r < 0) {
      u.status = ResultToErrno(r);
    } else if (static_cast<size_t>(r) > wLength) {
      u.status = -EOVERFLOW;  // more than the host's buffer holds
    } else {
      u.done = static_cast<size_t>(r);
    }
    u.finished = true;
    return;
  }

  // Bit 7 of the endpoint address marks an IN endpoint.
  if (u.endpoint & 0x80) {
    size_t want = u.length;
    r = u.type == USBDEVFS_URB_TYPE_INTERRUPT ? fn.InterruptIn(u.endpoint, data, want)
                                              : fn.BulkIn(u.endpoint, data, want);
    if (r == kUsbPending) return;
    if (r < 0) {
      u.status = ResultToErrno(r);
    } else if (static_cast<size_t>(r) > want) {
      u.status = -EOVERFLOW;
    } else {
      u.done = static_cast<size_t>(r);  // a short delivery ends the URB
    }
    u.finished = true;
    return;
  }

  // OUT: the function may take the data in pieces.
  size_t rest = u.length - u.done;
  // The function is offered what is left. If it takes 600 of 1000 bytes, done becomes 600, the URB
  // stays unfinished and the next pass offers 400 bytes from data + 600. A zero-length URB has no
  // buffer and passes null.
  r = fn.BulkOut(u.endpoint, data ? data + u.done : nullptr, rest);
  // Taking nothing while bytes remain counts as pending. With rest 0, a result of 0 goes on and
  // finishes the empty URB.
  if (r == kUsbPending || (r == 0 && rest > 0)) return;
  if (r < 0) {
    // done keeps the bytes taken in earlier passes, so the client gets them as actual_length
    // together with the error.
    u.status = ResultToErrno(r);
    u.finished = true;
    return;
  }
  u.done += std::min(static_cast<size_t>(r), rest);
  if (u.done >= u.length) u.finished = true;
}

// One pass over the queue in submission order, with the bus mutex held. Once the device is gone,
// unfinished URBs end with ENODEV so that they can be reaped; finished ones keep their result.
void Progress(UmockdevDevice &dev) {
  if (dev.Gone()) {
    for (Urb *u : dev.urbs) {
      if (!u->finished) {
        u->status = -ENODEV;
        u->finished = true;
      }
    }
    return;
  }
  std::set<uint8_t> busy;  // endpoints with an earlier unfinished URB
  for (Urb *u : dev.urbs) {
    if (u->finished) continue;
    // A waiting URB blocks the later ones on its own endpoint and leaves other endpoints free. If
    // the first of three URBs on 0x81 finishes and the second is pending, the third is not tried
    // in this pass.
    if (busy.count(u->endpoint)) continue;
    Step(dev, *u, u->buffer ? u->buffer->data : nullptr);
    if (!u->finished) busy.insert(u->endpoint);
    // The function may unplug itself during Step. The nested call then takes the branch at the
    // top, which ends the remaining URBs without calling Step, so the recursion goes one level
    // deep.
    if (dev.Gone()) {
      Progress(dev);
      return;
    }
  }
}

// Progress moves the URBs of all clients, but the caller gets back one of its own, the earliest
// submitted that is finished. The URB leaves the list, so the caller now owns it and has to free
// it. Null means nothing is ready.
Urb *TakeFinished(UmockdevDevice &dev, UMockdevIoctlClient *client) {
  Progress(dev);
  for (auto it = dev.urbs.begin(); it != dev.urbs.end(); ++it) {
    if ((*it)->client == client && (*it)->finished) {
      Urb *u = *it;
      dev.urbs.erase(it);
      return u;
    }
  }
  return nullptr;
}

// Hands a finished URB back through the REAPURB argument (a void **).
void CompleteReap(UMockdevIoctlClient *client, UMockdevIoctlData *arg, Urb *u) {
  // The results go into the resolved struct before the ioctl is completed, because completing it
  // lets the client carry on and read them.
  auto *urb = reinterpret_cast<struct usbdevfs_urb *>(u->urbData->data);
  urb->status = u->status;
  urb->actual_length = static_cast<int>(u->done);
  GError *error = nullptr;
  UMockdevIoctlData *cell = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), &error);
  if (!cell) {
    fprintf(stderr, "umockdev bus: cannot resolve reap argument: %s\n", error ? error->message : "?");
    g_clear_error(&error);
    // The URB is already off the device's list here, so this path has to free it too.
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    FreeUrb(u);
    return;
  }
  // Writes the URB's address as the client knows it into the client's pointer, which is how libusb
  // tells which transfer has ended.
  umockdev_ioctl_data_set_ptr(cell, 0, u->urbData);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(cell);
  FreeUrb(u);
}

// Timer callback that retries the blocked reaps. A finished URB is looked for before Gone() is
// tested, so after an unplug a client first gets its URBs back and then ENODEV.
gboolean PollWaiters(gpointer user) {
  auto *dev = static_cast<UmockdevDevice *>(user);
  std::lock_guard<std::mutex> lock(dev->bus.load(std::memory_order_acquire)->mutex);
  for (auto it = dev->waiters.begin(); it != dev->waiters.end();) {
    Urb *u = TakeFinished(*dev, it->client);
    bool drop = u != nullptr;
    if (u) {
      CompleteReap(it->client, it->arg, u);
    } else if (dev->Gone()) {
      umockdev_ioctl_client_complete(it->client, -1, ENODEV);
      drop = true;
    }
    if (drop) {
      g_object_unref(it->arg);
      g_object_unref(it->client);
      it = dev->waiters.erase(it);
    } else {
      ++it;
    }
  }
  // The timer ends with its last waiter. Clearing the pointer lets the next blocking reap start a
  // new one; the return value takes the source out of its main context.
  if (dev->waiters.empty() || !dev->waitSource) {
    if (dev->waitSource) g_source_unref(dev->waitSource);
    dev->waitSource = nullptr;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Follows the ioctl's pointer argument to the client's unsigned value. On failure *out is left
// alone and the callers answer EFAULT.
bool ResolveUint(UMockdevIoctlData *arg, unsigned *out) {
  UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
  if (!d) return false;
  memcpy(out, d->data, sizeof(unsigned));
  g_object_unref(d);
  return true;
}

// Checks and queues one URB. The references from the two resolve calls pass to the Urb at the end,
// so each error return before that has to drop those it already holds.
void Submit(UmockdevDevice &dev, UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
  GError *error = nullptr;
  UMockdevIoctlData *urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_urb), &error);
  if (!urbData) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto *urb = reinterpret_cast<struct usbdevfs_urb *>(urbData->data);
  bool control = urb->type == USBDEVFS_URB_TYPE_CONTROL;
  // Isochronous URBs are refused, as is a control URB too short to hold its setup bytes.
  if ((urb->type != USBDEVFS_URB_TYPE_BULK && urb->type != USBDEVFS_URB_TYPE_INTERRUPT && !control) ||
      urb->buffer_length < 0 || (control && urb->buffer_length < 8)) {
    g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  UMockdevIoctlData *buffer = nullptr;
  if (urb->buffer_length > 0) {
    // The offset names the pointer member inside the URB struct; resolving it gives access to the
    // client's data buffer itself.
    buffer = umockdev_ioctl_data_resolve(urbData, offsetof(struct usbdevfs_urb, buffer),
                                         static_cast<size_t>(urb->buffer_length), &error);
    if (!buffer) {
      g_clear_error(&error);
      g_object_unref(urbData);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    if (control) {
      size_t wLength = static_cast<size_t>(buffer->data[6] | buffer->data[7] << 8);
      // Step relies on wLength when it fills the payload, so it has to fit the buffer: wLength 64
      // needs a buffer_length of at least 72.
      if (wLength + 8 > static_cast<size_t>(urb->buffer_length)) {
        g_object_unref(buffer);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
      }
    }
  }
  auto *u = new Urb;
  u->client = static_cast<UMockdevIoctlClient *>(g_object_ref(client));
  u->urbData = urbData;
  u->buffer = buffer;
  u->clientAddr = urbData->client_addr;
  u->type = urb->type;
  // Control transfers in both directions share the key 0 in Progress, so they are served one after
  // another.
  u->endpoint = control ? 0 : urb->endpoint;
  u->length = static_cast<size_t>(urb->buffer_length);
  dev.urbs.push_back(u);
  // The submit succeeds once the URB is queued; what the device makes of it comes back through a
  // reap. The Progress call starts the transfer without waiting for that reap.
  umockdev_ioctl_client_complete(client, 0, 0);
  Progress(dev);
}

// The synchronous control ioctl (USBDEVFS_CONTROL), served like a control
// URB that must finish at once.
void SyncControl(UmockdevDevice &dev, UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
  UMockdevIoctlData *ctl = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_ctrltransfer), nullptr);
  if (!ctl) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto *c = reinterpret_cast<struct usbdevfs_ctrltransfer *>(ctl->data);
  UMockdevIoctlData *buf = nullptr;
  // Without a data stage there is no buffer to resolve, and buf stays null.
  if (c->wLength) {
    buf = umockdev_ioctl_data_resolve(ctl, offsetof(struct usbdevfs_ctrltransfer, data), c->wLength, nullptr);
    if (!buf) {
      g_object_unref(ctl);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  // The setup packet is rebuilt in wire order so that Step can serve both kinds of control
  // request. A wLength of 0x0112 goes in as 12 01.
  std::vector<uint8_t> block(8 + c->wLength);
  block[0] = c->bRequestType;
  block[1] = c->bRequest;
  block[2] = static_cast<uint8_t>(c->wValue), block[3] = static_cast<uint8_t>(c->wValue >> 8);
  block[4] = static_cast<uint8_t>(c->wIndex), block[5] = static_cast<uint8_t>(c->wIndex >> 8);
  block[6] = static_cast<uint8_t>(c->wLength), block[7] = static_cast<uint8_t>(c->wLength >> 8);
  if (buf) memcpy(block.data() + 8, buf->data, c->wLength);
  // It holds no references and is not put in the device's list, so FreeUrb must not be called on
  // it. Step runs at once, past any control URBs still queued.
  Urb u;  // a stand-in control URB over the local copy
  u.type = USBDEVFS_URB_TYPE_CONTROL;
  u.length = block.size();
  Step(dev, u, block.data());
  // Nothing would retry this request later, so a pending answer is reported as a time-out straight
  // away.
  if (!u.finished) {
    umockdev_ioctl_client_complete(client, -1, ETIMEDOUT);
  } else if (u.status < 0) {
    // status is a negative errno, while the completion call takes the positive number.
    umockdev_ioctl_client_complete(client, -1, -u.status);
  } else {
    // Just the bytes delivered by an IN request are copied back; their count is the ioctl's return
    // value.
    if (buf && (c->bRequestType & 0x80)) memcpy(buf->data, block.data() + 8, u.done);
    umockdev_ioctl_client_complete(client, static_cast<glong>(u.done), 0);
  }
  if (buf) g_object_unref(buf);
  g_object_unref(ctl);
}

// Serves one ioctl under the bus mutex. Each path returns TRUE, either with the ioctl completed or
// with the client put on the waiter list.
gboolean HandleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  auto *dev = static_cast<UmockdevDevice *>(user);
  std::lock_guard<std::mutex> lock(dev->bus.load(std::memory_order_acquire)->mutex);
  unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);

  // Reaping and discarding come before the Gone() test further down, so that a client can still
  // collect its URBs after an unplug.
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
    Urb *u = TakeFinished(*dev, client);
    if (u) {
      CompleteReap(client, arg, u);
    } else if (dev->Gone()) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
    } else if (request == USBDEVFS_REAPURBNDELAY) {
      umockdev_ioctl_client_complete(client, -1, EAGAIN);
    } else {
      // The ioctl is left open instead of blocking here, which would hold the mutex. The
      // references keep client and argument alive after this callback returns.
      dev->waiters.push_back({static_cast<UMockdevIoctlClient *>(g_object_ref(client)),
                              static_cast<UMockdevIoctlData *>(g_object_ref(arg))});
      if (!dev->waitSource) {
        // A 1 ms timer serves all waiters of the device. It is attached to the main context of the
        // current thread, so PollWaiters runs where the handler's context is iterated.
        dev->waitSource = g_timeout_source_new(1);
        g_source_set_callback(dev->waitSource, PollWaiters, dev, nullptr);
        GMainContext *ctx = g_main_context_ref_thread_default();
        g_source_attach(dev->waitSource, ctx);
        g_main_context_unref(ctx);
      }
    }
    return TRUE;
  }
  if (request == USBDEVFS_DISCARDURB) {
    unsigned long addr = 0;
    // The argument of DISCARDURB is the URB's address itself and not a pointer to it, so the value
    // is compared with clientAddr.
    memcpy(&addr, arg->data, std::min(sizeof addr, static_cast<size_t>(arg->data_len)));
    for (Urb *u : dev->urbs) {
      // A URB that has already finished gets EINVAL and is reaped with its real result. A
      // discarded one stays queued with ENOENT until the client reaps it.
      if (u->client == client && u->clientAddr == addr && !u->finished) {
        u->status = -ENOENT;
        u->finished = true;
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
  }
  if (dev->Gone()) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }

  switch (request) {
    case USBDEVFS_SUBMITURB:
      Submit(*dev, client, arg);
      return TRUE;
    case USBDEVFS_CONTROL:
      SyncControl(*dev, client, arg);
      return TRUE;
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
      if (!d) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      uint32_t caps = kCapabilities;
      memcpy(d->data, &caps, sizeof caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(d);
      return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      unsigned iface = 0;
      if (!ResolveUint(arg, &iface)) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      auto it = dev->claims.find(iface);
      int err = 0;
      if (request == USBDEVFS_CLAIMINTERFACE) {
        // An interface missing from the configuration gives ENOENT and one held by another client
        // EBUSY. Claiming it again from the same client succeeds.
        if (!dev->interfaces.count(iface))
          err = ENOENT;
        else if (it != dev->claims.end() && it->second != client)
          err = EBUSY;
        else
          dev->claims[iface] = client;
      } else if (it == dev->claims.end() || it->second != client) {
        err = EINVAL;
      } else {
        dev->claims.erase(it);
      }
      umockdev_ioctl_client_complete(client, err ? -1 : 0, err);
      return TRUE;
    }
    case USBDEVFS_CONNECTINFO: {  // libusb-0.1 asks the device number
      UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_connectinfo), nullptr);
      if (!d) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      struct usbdevfs_connectinfo info = {};
      // devnum is kept as three digits for the node's path; atoi reads it as decimal, so "010"
      // gives 10.
      info.devnum = static_cast<unsigned>(atoi(dev->devnum.c_str()));
      info.slow = 0;
      memcpy(d->data, &info, sizeof info);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(d);
      return TRUE;
    }
    case USBDEVFS_IOCTL:  // hub port queries of libusb-0.1: not a hub
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
    case USBDEVFS_GETDRIVER:  // no kernel driver is bound
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    case USBDEVFS_SETCONFIGURATION: {
      unsigned value = 0;
      if (!ResolveUint(arg, &value)) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      // GET_CONFIGURATION in Step answers from this field, so it has to change together with the
      // sysfs attribute. Value 0 means unconfigured and leaves the attribute empty.
      dev->configuration = static_cast<uint8_t>(value);
      ++dev->configurationSets;
      // sysfs shows the active configuration, as the kernel's does.
      umockdev_testbed_set_attribute(dev->bus.load()->testbed, dev->syspath.c_str(), "bConfigurationValue",
                                     value ? std::to_string(value).c_str() : "");
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    // These are answered with success alone: the function is not told, and claims and queued URBs
    // stay as they are.
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    default:
      // insert reports whether the number is new, so a request repeated in a loop is printed once
      // per bus.
      if (dev->bus.load()->reported.insert(request).second)
        fprintf(stderr, "umockdev bus: %s: unhandled ioctl 0x%lx\n", dev->devnode.c_str(), request);
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}

// read() on the node, as usbfs gives it: the device descriptor and the
// configuration descriptors, read on from where the last read of this open
// ended (libusb-0.1 lists devices this way).
gboolean HandleRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  auto *dev = static_cast<UmockdevDevice *>(user);
  std::lock_guard<std::mutex> lock(dev->bus.load(std::memory_order_acquire)->mutex);
  if (dev->Gone()) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  size_t &offset = dev->readOffsets[client];
  size_t n = 0;
  // With a 50-byte image, a read of 18 gives 18 bytes, a following read of 64 gives the other 32,
  // and the next gives 0, the end of the file.
  if (offset < dev->readImage.size()) n = std::min(dev->readImage.size() - offset, static_cast<size_t>(arg->data_len));
  if (n) memcpy(arg->data, dev->readImage.data() + offset, n);
  offset += n;
  umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
  return TRUE;
}

void ClientConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  auto *dev = static_cast<UmockdevDevice *>(user);
  std::lock_guard<std::mutex> lock(dev->bus.load(std::memory_order_acquire)->mutex);
  dev->readOffsets[client] = 0;
}

// Drops what the device holds for a client that has closed the node. Its waiters are not
// completed, as nobody is left to answer; if the list is now empty, PollWaiters ends the timer on
// its next run.
void ClientVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  auto *dev = static_cast<UmockdevDevice *>(user);
  std::lock_guard<std::mutex> lock(dev->bus.load(std::memory_order_acquire)->mutex);
  dev->readOffsets.erase(client);
  for (auto it = dev->urbs.begin(); it != dev->urbs.end();) {
    if ((*it)->client == client) {
      FreeUrb(*it);
      it = dev->urbs.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = dev->claims.begin(); it != dev->claims.end();) {
    if (it->second == client)
      it = dev->claims.erase(it);
    else
      ++it;
  }
  for (auto it = dev->waiters.begin(); it != dev->waiters.end();) {
    if (it->client == client) {
      g_object_unref(it->arg);
      g_object_unref(it->client);
      it = dev->waiters.erase(it);
    } else {
      ++it;
    }
  }
}

// Interface numbers of a configuration descriptor, bounded by its bytes.
std::set<unsigned> InterfacesOf(const std::vector<uint8_t> &config) {
  std::set<unsigned> out;
  size_t pos = 0;
  while (pos + 2 <= config.size()) {
    size_t len = config[pos];
    // A length below 2 would stall the walk or misread the next header, and one past the end would
    // leave the buffer; both end it, keeping the interfaces found so far.
    if (len < 2 || pos + len > config.size()) break;
    // Type 4 is an interface descriptor, with its number in byte 2. Alternate settings repeat the
    // number, which the set merges.
    if (config[pos + 1] == 4 && len >= 3) out.insert(config[pos + 2]);
    pos += len;
  }
  return out;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

UmockdevBus::UmockdevBus() : impl_(new Impl) {
  impl_->testbed = umockdev_testbed_new();
}

// Tears down in a fixed order: remove the devices, disconnect the signals and end the waiters,
// detach the handlers, drop the testbed, and last free the URBs and device structs that the
// callbacks were given.
UmockdevBus::~UmockdevBus() {
  std::vector<UmockdevDevice *> devices;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // RemoveOne takes the mutex itself and std::mutex is not recursive, so the loop runs over a
    // copy with the lock released.
    devices.assign(impl_->devices.begin(), impl_->devices.end());
  }
  for (UmockdevDevice *d : devices) RemoveOne(d);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (UmockdevDevice *d : impl_->devices) {
      g_signal_handlers_disconnect_by_data(d->handler, d);
      for (Waiter &w : d->waiters) {  // blocked reaps end: the device is gone
        umockdev_ioctl_client_complete(w.client, -1, ENODEV);
        g_object_unref(w.arg);
        g_object_unref(w.client);
      }
      d->waiters.clear();
      if (d->waitSource) {
        g_source_destroy(d->waitSource);
        g_source_unref(d->waitSource);
        d->waitSource = nullptr;
      }
    }
  }
  // Done without the mutex, which the handler callbacks take. A failed detach is ignored so that
  // the rest is still released.
  for (UmockdevDevice *d : impl_->devices) {
    GError *error = nullptr;
    if (!umockdev_testbed_detach_ioctl(impl_->testbed, d->devnode.c_str(), &error)) g_clear_error(&error);
  }
  if (impl_->testbed) g_object_unref(impl_->testbed);
  for (UmockdevDevice *d : impl_->devices) {
    for (Urb *u : d->urbs) FreeUrb(u);
    g_object_unref(d->handler);
    delete d;
  }
}

bool UmockdevBus::Valid() const { return impl_->testbed != nullptr; }

// The lock is returned held. Calling a method that locks for itself, such as DevNode or
// OutstandingUrbs, while holding it would deadlock.
std::unique_lock<std::mutex> UmockdevBus::Lock() { return std::unique_lock<std::mutex>(impl_->mutex); }

std::string UmockdevBus::AddDevice(UsbFunction &fn, bool configured) {
  if (!impl_->testbed) return "";
  const UsbDescriptors &d = fn.Descriptors();
  // These sizes cover the fixed offsets read below, up to byte 13 of the device descriptor and
  // byte 5 of the configuration descriptor.
  if (d.device.size() < 18 || d.configuration.size() < 9) {
    fprintf(stderr, "umockdev bus: device or configuration descriptor too short\n");
    return "";
  }
  int busnum = atoi(d.busnum.c_str());
  int devnum = atoi(d.devnum.c_str());
  // atoi gives 0 for text that is not a number, so such values also fall back to bus 1 and device
  // 2. 127 is the highest USB device address.
  if (busnum < 1 || busnum > 999) busnum = 1;
  if (devnum < 1 || devnum > 127) devnum = 2;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::set<int> used;
    for (UmockdevDevice *o : impl_->devices)
      if (atoi(o->busnum.c_str()) == busnum) used.insert(atoi(o->devnum.c_str()));
    // Steps to the next address and wraps from 127 to 1: with 126 and 127 taken, a wish for 126
    // ends at 1. Removed devices stay in the list, so their numbers are not given out again.
    for (int tries = 0; used.count(devnum) && tries < 127; ++tries) devnum = devnum % 127 + 1;
    if (used.count(devnum)) {
      fprintf(stderr, "umockdev bus: bus %d is full\n", busnum);
      return "";
    }
  }
  char bus[8], dev[8];
  snprintf(bus, sizeof bus, "%03d", busnum);
  snprintf(dev, sizeof dev, "%03d", devnum);

  auto *device = new UmockdevDevice;
  device->fn = &fn;
  device->busnum = bus;
  device->devnum = dev;
  device->devnode = std::string("/dev/bus/usb/") + bus + "/" + dev;
  device->syspath = "/sys/devices/usb" + std::to_string(busnum) + "/" + std::to_string(busnum) + "-" +
                    std::to_string(devnum);
  device->interfaces = InterfacesOf(d.configuration);
  // Byte 5 of the configuration descriptor is the value that selects this configuration.
  device->configuration = configured ? d.configuration[5] : 0;
  device->readImage = d.device;
  device->readImage.insert(device->readImage.end(), d.configuration.begin(), d.configuration.end());
  device->handler = umockdev_ioctl_base_new();
  device->bus.store(impl_.get(), std::memory_order_release);
  g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), device);
  g_signal_connect(device->handler, "client-vanished", G_CALLBACK(ClientVanished), device);
  g_signal_connect(device->handler, "client-connected", G_CALLBACK(ClientConnected), device);
  g_signal_connect(device->handler, "handle-read", G_CALLBACK(HandleRead), device);

  // The handler goes on before the device exists, so that no open of the
  // node can reach the plain file.
  GError *error = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, device->devnode.c_str(), device->handler, &error)) {
    fprintf(stderr, "umockdev bus: attach %s: %s\n", device->devnode.c_str(), error ? error->message : "?");
    g_clear_error(&error);
    g_object_unref(device->handler);
    delete device;
    return "";
  }

  uint16_t vid = static_cast<uint16_t>(d.device[8] | d.device[9] << 8);
  uint16_t pid = static_cast<uint16_t>(d.device[10] | d.device[11] << 8);
  uint16_t bcd = static_cast<uint16_t>(d.device[12] | d.device[13] << 8);
  char ids[64];
  // PRODUCT has no leading zeros, as in the kernel's uevent, so vendor 0x04a9 appears as 4a9. The
  // idVendor and idProduct attributes below are padded to four digits.
  snprintf(ids, sizeof ids, "%x/%x/%x", vid, pid, bcd);
  char hexIds[32];
  // The text holds a line break and the start of the next attribute, so the single "A: idVendor="
  // entry in the record yields two lines.
  snprintf(hexIds, sizeof hexIds, "%04x\nA: idProduct=%04x", vid, pid);
  std::vector<uint8_t> all = d.device;
  all.insert(all.end(), d.configuration.begin(), d.configuration.end());
  // The P: line takes the path without its "/sys" prefix, which is what substr(4) cuts off:
  // /sys/devices/usb1/1-2 becomes /devices/usb1/1-2.
  std::string record = "P: " + device->syspath.substr(4) + "\n" +
                       "N: bus/usb/" + bus + "/" + dev + "\n" +
                       "E: SUBSYSTEM=usb\n"
                       "E: DEVTYPE=usb_device\n"
                       "E: DEVNAME=" + device->devnode + "\n" +
                       "E: BUSNUM=" + bus + "\n" +
                       "E: DEVNUM=" + dev + "\n" +
                       "E: PRODUCT=" + ids + "\n" +
                       "A: busnum=" + std::to_string(busnum) + "\n" +
                       "A: devnum=" + std::to_string(devnum) + "\n" +
                       "A: speed=480\n"
                       "A: bNumConfigurations=1\n"
                       "A: bConfigurationValue=" + (configured ? std::to_string(d.configuration[5]) : "") + "\n" +
                       "A: idVendor=" + hexIds + "\n" +
                       "H: descriptors=" + Hex(all) + "\n";
  if (!umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), &error)) {
    fprintf(stderr, "umockdev bus: add %s: %s\n", device->devnode.c_str(), error ? error->message : "?");
    g_clear_error(&error);
    // The handler is already attached and connected at this point, so both are undone before the
    // device it points to is deleted.
    umockdev_testbed_detach_ioctl(impl_->testbed, device->devnode.c_str(), nullptr);
    g_signal_handlers_disconnect_by_data(device->handler, device);
    g_object_unref(device->handler);
    delete device;
    return "";
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Listed last, so the lookups by function and RemoveDevice find the device once the testbed has
  // it.
  impl_->devices.push_back(device);
  return device->syspath;
}

void UmockdevBus::RemoveOne(UmockdevDevice *device) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Makes a second removal do nothing, as when the destructor meets a device that RemoveDevice
    // has already taken out.
    if (device->removed) return;
    device->removed = true;
    device->fn = nullptr;  // from here on every call fails with ENODEV
  }
  // Runs with the mutex released. Queued URBs stay in the list and end with ENODEV at the next
  // Progress.
  umockdev_testbed_remove_device(impl_->testbed, device->syspath.c_str());
}

void UmockdevBus::RemoveDevice(UsbFunction &fn) {
  UmockdevDevice *device = nullptr;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A removed device has a null fn and cannot match, so removing the same function twice has no
    // effect.
    for (UmockdevDevice *d : impl_->devices)
      if (d->fn == &fn) device = d;
  }
  if (device) RemoveOne(device);
}

std::string UmockdevBus::DevNode(const UsbFunction &fn) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (UmockdevDevice *d : impl_->devices)
    if (d->fn == &fn) return d->devnode;
  return "";
}

unsigned UmockdevBus::ConfigurationSets(const UsbFunction &fn) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The count can be read only while the device is attached; after RemoveDevice the function is no
  // longer found and the result is 0.
  for (UmockdevDevice *d : impl_->devices)
    if (d->fn == &fn) return d->configurationSets;
  return 0;
}

size_t UmockdevBus::OutstandingUrbs() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  // Finished URBs that nobody has reaped count too, as do those left on removed devices.
  for (UmockdevDevice *d : impl_->devices) n += d->urbs.size();
  return n;
}

}  // namespace sim

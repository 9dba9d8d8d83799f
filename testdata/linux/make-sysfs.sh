#!/usr/bin/env bash
# Writes testdata/linux/sys: a small sysfs tree for the Linux platform layer's
# unit tests. The three disks and their attributes are those captured from the
# QEMU guest (/work/shared/fixtures/smart/qemu-sysfs.txt and qemu-lsblk.json):
# an AHCI SATA disk sda, an NVMe disk nvme0n1 and a usb-storage disk sdb.
# Added by hand around them: partitions, a device-mapper volume over sdb1
# (dm-0), virtual devices (loop0 with a backing file, zram0, and vdz, a
# virtual device with a disk-like name and a partition) and DMI facts.
# Run it from anywhere; it replaces the tree.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)/sys"
rm -rf "$root"
mkdir -p "$root"
cd "$root"

put() { mkdir -p "$(dirname "$1")"; printf '%s\n' "$2" >"$1"; }
# link NAME TARGET: a relative symbolic link NAME to TARGET (both from the root).
link() { mkdir -p "$(dirname "$1")"; ln -sr "$2" "$1"; }

# disk DIR SIZE_SECTORS ROTATIONAL DEV
disk() {
  put "$1/size" "$2"; put "$1/removable" 0; put "$1/dev" "$4"; put "$1/hidden" 0
  put "$1/queue/rotational" "$3"; put "$1/queue/logical_block_size" 512
  mkdir -p "$1/holders" "$1/slaves"
}
# part DIR NUMBER SIZE_SECTORS DEV
part() {
  put "$1/partition" "$2"; put "$1/size" "$3"; put "$1/dev" "$4"; put "$1/start" 2048
  mkdir -p "$1/holders"
}

pci=devices/pci0000:00

# sda: AHCI SATA, rotating.
sata=$pci/0000:00:04.0/ata1/host0/target0:0:0/0:0:0:0
put "$sata/model" 'PLTR TEST SATA  '
put "$sata/vendor" 'ATA     '
# VPD page 80h as libata makes it from the drive's IDENTIFY data: header
# (page 80h, length 20), then the serial number padded with blanks.
printf '\000\200\000\024SATA0001            ' >"$sata/vpd_pg80"
disk "$sata/block/sda" 524288 1 8:0
link "$sata/block/sda/device" "$sata"
part "$sata/block/sda/sda1" 1 262144 8:1
part "$sata/block/sda/sda2" 2 260096 8:2

# nvme0n1: NVMe, solid state.
nvme=$pci/0000:00:05.0/nvme/nvme0
put "$nvme/model" 'QEMU NVMe Ctrl                          '
put "$nvme/serial" 'NVME0001            '
put "$nvme/transport" pcie
disk "$nvme/nvme0n1" 524288 0 259:0
link "$nvme/nvme0n1/device" "$nvme"
part "$nvme/nvme0n1/nvme0n1p1" 1 522240 259:1

# sdb: usb-storage behind QEMU's xHCI, SuperSpeed.
usb=$pci/0000:00:06.0/usb2/2-1
put "$usb/idVendor" 46f4
put "$usb/idProduct" 0001
put "$usb/serial" USB0001A
put "$usb/manufacturer" QEMU
put "$usb/product" 'QEMU USB HARDDRIVE'
put "$usb/speed" 5000
put "$usb/busnum" 2
put "$usb/devnum" 2
put "$usb/devpath" 1
scsi=$usb/2-1:1.0/host6/target6:0:0/6:0:0:0
put "$scsi/model" 'QEMU HARDDISK   '
put "$scsi/vendor" 'QEMU    '
disk "$scsi/block/sdb" 524288 1 8:16
link "$scsi/block/sdb/device" "$scsi"
part "$scsi/block/sdb/sdb1" 1 262144 8:17
part "$scsi/block/sdb/sdb2" 2 260096 8:18

# Virtual devices.
virt=devices/virtual/block
disk "$virt/loop0" 131072 0 7:0
put "$virt/loop0/loop/backing_file" /srv/images/stick.img
disk "$virt/zram0" 0 0 252:0
disk "$virt/dm-0" 262144 0 253:0
put "$virt/dm-0/dm/name" secret
link "$virt/dm-0/slaves/sdb1" "$scsi/block/sdb/sdb1"
link "$scsi/block/sdb/sdb1/holders/dm-0" "$virt/dm-0"
disk "$virt/vdz" 2048 0 250:0
part "$virt/vdz/vdz1" 1 1024 250:1

# /sys/class/block and /sys/dev/block, as the kernel links them.
for d in $(find devices -name dev -type f); do
  dir=$(dirname "$d"); name=$(basename "$dir"); num=$(cat "$d")
  link "class/block/$name" "$dir"
  link "dev/block/$num" "$dir"
  if [ ! -f "$dir/partition" ]; then link "block/$name" "$dir"; fi
done

put class/dmi/id/sys_vendor QEMU
put class/dmi/id/product_name 'Standard PC (Q35 + ICH9, 2009)'

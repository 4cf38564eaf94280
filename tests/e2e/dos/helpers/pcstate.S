# PCSTATE.COM <file> [R]
#
# Writes the machine state that our programs may change to <file>, one
# key=value line each, values in upper-case hexadecimal:
#   vector_0B .. vector_24   seg:off of interrupt vectors 0Bh, 0Ch, 23h, 24h
#   pic_mask                 8259 interrupt mask register (port 21h)
#   pic_read                 with R only: IRR or ISR, what a plain read of
#                            port 20h gives, as the last OCW3 chose (IRR after
#                            POST), left so; finding it out takes up to a
#                            period of the timer (plain_read_register)
#   pic_isr                  8259 in-service register (OCW3 0Bh, port 20h;
#                            then OCW3 0Ah, IRR, as after POST): 00 unless
#                            an interrupt was never ended
#   equipment                BIOS equipment word (0040:0010)
#   comN_base                BIOS data area entry of COM N (0040:0000 + 2(N-1))
#   comN_ier/_mcr/_lcr       UART registers, only when the base is not 0
#   comN_divisor             divisor latch (DLM:DLL), read with DLAB set and
#                            LCR restored exactly afterwards
#   free_paragraphs          largest free DOS memory block, PCSTATE resident
#   timer0_mode              8254 channel 0's counting mode (2 or 3 on a PC's
#                            BIOS), from the read-back command's status
# Ends with 0, 1 on a bad command line, 2 when the file cannot be written.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        # Shrink to our own size so that the free block seen below is the
        # memory the next program would get.
        keep_only_image_and_stack
        end_command_tail_with_cr
        mov     $file_name, %di
        call    get_token
        jc      usage
        mov     $option, %di
        call    get_token
        jc      1f
        cmp     $1, %cx
        jne     usage
        mov     option, %al
        or      $0x20, %al
        cmp     $'r', %al
        jne     usage
        movb    $1, with_plain_read
        mov     $option, %di
        call    get_token
        jnc     usage
1:
        mov     $text_buffer, %di

        mov     $0x0b, %al
        call    put_vector
        mov     $0x0c, %al
        call    put_vector
        mov     $0x23, %al
        call    put_vector
        mov     $0x24, %al
        call    put_vector

        mov     $key_pic_mask, %si
        call    put_string
        in      $0x21, %al
        call    put_hex_byte
        call    put_line_end

        # Before anything here writes OCW3.
        cmpb    $0, with_plain_read
        je      2f
        mov     $key_pic_read, %si
        call    put_string
        call    plain_read_register
        sbb     %al, %al
        mov     %al, found_isr_read
        mov     $text_irr, %si
        jnc     1f
        mov     $text_isr, %si
1:      call    put_string
        call    put_line_end
2:
        mov     $key_pic_isr, %si
        call    put_string
        cli
        call    read_in_service
        cmpb    $0, found_isr_read
        je      1f
        mov     $0x0b, %al              # OCW3: ISR for plain reads, as found
        out     %al, $0x20
1:      sti
        mov     %ah, %al
        call    put_hex_byte
        call    put_line_end

        mov     $key_timer_mode, %si
        call    put_string
        call    read_timer0_mode
        call    put_hex_byte
        call    put_line_end

        mov     $key_equipment, %si
        call    put_string
        mov     $0x40, %ax
        mov     %ax, %fs
        mov     %fs:0x10, %ax
        call    put_hex_word
        call    put_line_end

        movb    $'1', port_digit
        xor     %bx, %bx
each_port:
        mov     %fs:(%bx), %dx
        mov     %dx, port_base
        push    %bx
        call    put_port
        pop     %bx
        incb    port_digit
        add     $2, %bx
        cmp     $8, %bx
        jb      each_port

        mov     $key_free, %si
        call    put_string
        mov     $0xffff, %bx
        mov     $0x48, %ah
        int     $0x21
        mov     %bx, %ax
        call    put_hex_word
        call    put_line_end

        jmp     write_text_file

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text_file.inc"

# "vector_XX=SSSS:OOOO" for vector AL.
put_vector:
        push    %ax
        mov     $key_vector, %si
        call    put_string
        pop     %ax
        push    %ax
        call    put_hex_byte
        movb    $'=', (%di)
        inc     %di
        pop     %ax
        mov     $0x35, %ah
        push    %es
        int     $0x21
        mov     %es, %ax
        pop     %es
        call    put_hex_word
        movb    $':', (%di)
        inc     %di
        mov     %bx, %ax
        call    put_hex_word
        call    put_line_end
        ret

# Which register a plain read of port 20h gives: the 8259 cannot be asked
# what the last OCW3 chose. With IRQ0 masked the timer's request, once it
# has come, stays in IRR (bit 0), which the in-service register never shows
# at the DOS prompt. So it reads port 20h until bit 0 shows, at most while
# channel 0's count wraps 3 times (a period and a half in mode 3, three
# periods in mode 2; the request comes within one), with interrupts
# enabled for the other devices; unmasked again, the timer interrupts at
# once, a tick late at most. CF clear: IRR; set: ISR. Uses AX, BX, CX, DX.
plain_read_register:
        in      $0x21, %al
        mov     %al, %dl
        or      $0x01, %al
        out     %al, $0x21
        call    read_count0
        mov     %ax, %bx
        mov     $3, %cx
1:      in      $0x20, %al
        test    $0x01, %al
        jnz     2f
        call    read_count0
        cmp     %bx, %ax
        mov     %ax, %bx
        jbe     1b                      # the count fell: no wrap
        loop    1b
        stc
2:      mov     %dl, %al                # the mask as found; CF as it stands
        out     %al, $0x21
        ret

# AX = channel 0's count (counter latch command, then low and high byte).
read_count0:
        xor     %al, %al
        cli                             # no other latch between ours and the reads
        out     %al, $0x43
        in      $0x40, %al
        mov     %al, %ah
        in      $0x40, %al
        sti
        xchg    %al, %ah
        ret

# AL = channel 0's mode. Read-back (11), status only (bit 5 set: no count
# latch, bit 4 clear: status latch), counter 0 (bit 1); the status byte's
# bits 3-1 are the mode, where 6 and 7 stand for 2 and 3.
read_timer0_mode:
        cli
        mov     $0xe2, %al
        out     %al, $0x43
        in      $0x40, %al
        sti
        shr     $1, %al
        and     $0x07, %al
        cmp     $6, %al
        jb      1f
        sub     $4, %al
1:      ret

# Lines of the port in port_digit at port_base.
put_port:
        mov     $key_base, %si
        call    put_port_key
        mov     port_base, %ax
        call    put_hex_word
        call    put_line_end
        cmpw    $0, port_base
        je      port_done

        # LCR first: IER is only visible with DLAB clear, and the LCR value
        # found here is what gets written back at the end.
        mov     port_base, %dx
        add     $3, %dx
        in      %dx, %al
        mov     %al, saved_lcr

        and     $0x7f, %al
        out     %al, %dx
        mov     port_base, %dx
        inc     %dx
        in      %dx, %al
        mov     %al, port_ier

        mov     port_base, %dx
        add     $3, %dx
        mov     saved_lcr, %al
        or      $0x80, %al
        out     %al, %dx
        mov     port_base, %dx
        in      %dx, %al
        mov     %al, port_divisor
        inc     %dx
        in      %dx, %al
        mov     %al, port_divisor + 1
        add     $2, %dx
        mov     saved_lcr, %al
        out     %al, %dx

        inc     %dx
        in      %dx, %al
        mov     %al, port_mcr

        mov     $key_ier, %si
        call    put_port_key
        mov     port_ier, %al
        call    put_hex_byte
        call    put_line_end
        mov     $key_mcr, %si
        call    put_port_key
        mov     port_mcr, %al
        call    put_hex_byte
        call    put_line_end
        mov     $key_lcr, %si
        call    put_port_key
        mov     saved_lcr, %al
        call    put_hex_byte
        call    put_line_end
        mov     $key_divisor, %si
        call    put_port_key
        mov     port_divisor, %ax
        call    put_hex_word
        call    put_line_end
port_done:
        ret

# "comN_" then the key at SI.
put_port_key:
        push    %si
        mov     $key_com, %si
        call    put_string
        mov     port_digit, %al
        stosb
        movb    $'_', %al
        stosb
        pop     %si
        call    put_string
        ret

        .include "tests/e2e/dos/helpers/text.inc"
        .include "tests/e2e/dos/helpers/put_hex.inc"
        .include "tests/e2e/dos/helpers/in_service.inc"

usage_text:
        .ascii  "usage: PCSTATE file [R]\r\n"
usage_end:
key_vector:     .asciz "vector_"
key_pic_mask:   .asciz "pic_mask="
key_pic_read:   .asciz "pic_read="
text_irr:       .asciz "IRR"
text_isr:       .asciz "ISR"
key_pic_isr:    .asciz "pic_isr="
key_timer_mode: .asciz "timer0_mode="
key_equipment:  .asciz "equipment="
key_com:        .asciz "com"
key_base:       .asciz "base="
key_ier:        .asciz "ier="
key_mcr:        .asciz "mcr="
key_lcr:        .asciz "lcr="
key_divisor:    .asciz "divisor="
key_free:       .asciz "free_paragraphs="

port_digit:     .byte 0
saved_lcr:      .byte 0
found_isr_read: .byte 0                 # FFh: plain reads gave ISR
with_plain_read: .byte 0                # R given
port_ier:       .byte 0
port_mcr:       .byte 0
        .balign 2
port_base:      .word 0
port_divisor:   .word 0

file_name:      .skip 128
option:         .skip 128
text_buffer:    .skip 640

        .balign 2
        .skip   512
stack_top:
image_end:

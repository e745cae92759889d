#pragma once

#include <memory>

#include <zelmar/Access.h>
#include <zelmar/FlagSet.h>
#include <zelmar/View.h>

// as...: plain casts that may give an empty pointer; to...: convert or throw.

std::shared_ptr<zelmar::StreamAccess> asStreamAccess(std::shared_ptr<zelmar::DataAccess> accessor);

// A stream over the accessor (adapting a random-access one) that has every required capability.
std::shared_ptr<zelmar::StreamAccess> toStreamAccess(std::shared_ptr<zelmar::DataAccess> accessor,
                                                     zelmar::FlagSet<zelmar::StreamAccessCapability> required);

// A readable two-dimensional image, its channel axis folded into the pixels where it has one.
std::shared_ptr<zelmar::ImageView> toReadableImage(std::shared_ptr<zelmar::View> view);

// A readable image of any dimension, a readable multi-image view stacked into one.
std::shared_ptr<zelmar::ImageView> toReadableImageOrStack(std::shared_ptr<zelmar::View> view);

std::shared_ptr<zelmar::MultiImageView> asMultiImageView(std::shared_ptr<zelmar::View> view);

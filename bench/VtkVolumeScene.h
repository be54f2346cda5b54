#pragma once

// The VTK side of the volume frame benches: the phantom read from argv[1]
// (X x Y x Z unsigned 16-bit values, set before this text), the shared
// opacity and colour tables, an offscreen S x S window, and show(mode,
// mapper), which puts the phantom on screen through the mapper in the
// bench's mode: 1005 maximum intensity, 1003 composite, 1001 shaded.

namespace VtkVolumeScene {

inline const char *const python = R"(
import sys, timeit, numpy as np, vtk
from vtk.util import numpy_support
path, reps = sys.argv[1], int(sys.argv[2])
vol = np.fromfile(path, dtype='<u2').reshape(Z, Y, X)
image = vtk.vtkImageData()
image.SetDimensions(X, Y, Z)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(vol.ravel(), deep=True, array_type=vtk.VTK_UNSIGNED_SHORT))
opacity = vtk.vtkPiecewiseFunction()
opacity.AddPoint(0, 0); opacity.AddPoint(900, 0); opacity.AddPoint(1400, 0.05); opacity.AddPoint(65535, 0.05)
colour = vtk.vtkColorTransferFunction()
colour.AddRGBPoint(0, 0, 0, 0); colour.AddRGBPoint(1400, 1, 1, 1); colour.AddRGBPoint(65535, 1, 1, 1)
window = vtk.vtkRenderWindow()
window.SetOffScreenRendering(1)
window.SetSize(S, S)
renderer = vtk.vtkRenderer()
window.AddRenderer(renderer)

def show(mode, mapper):
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    if mode == '1001':
        prop.ShadeOn(); prop.SetAmbient(0.5); prop.SetDiffuse(0.5); prop.SetSpecular(0)
    mapper.SetInputData(image)
    mapper.SetBlendModeToMaximumIntensity() if mode == '1005' else mapper.SetBlendModeToComposite()
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetSampleDistance(1.0)
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)
    renderer.RemoveAllViewProps()
    renderer.AddVolume(volume)
)";

} // namespace VtkVolumeScene
